// bench/ writes its requests and its answer without Qt, so it cannot call the wire protocol of
// the service; these cases keep its texts and its copy of the body limit equal to the protocol.

#include "DoorRequests.h"
#include "ReferenceServer.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "service/WireFormat.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray Bytes(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

// The values that DoorRequests::IssueCard(roomIndex) stands for.
TIssueCardFields BenchIssue(int roomIndex)
{
    return {.RegisterId = u"B"_s + QString::number(roomIndex).rightJustified(6, u'0'),
            .BuildingCode = u"01"_s,
            .FloorCode = u"08"_s,
            .RoomNo = QString::number(801 + roomIndex).rightJustified(4, u'0'),
            .GuestName = u"Bench Guest 张三"_s,
            .CheckInDate = u"2030-03-05"_s,
            .CheckInTime = u"14:00:00"_s,
            .CheckOutDate = u"2030-03-07"_s,
            .CheckOutTime = u"12:00:00"_s,
            .IsCopy = u"0"_s};
}

} // namespace

class tst_DoorRequests : public QObject
{
    Q_OBJECT

private slots:
    void bodyLimitIsTheProtocols()
    {
        QCOMPARE(qsizetype(TReferenceServer::MaxRequestBytes), TWireFormat::MaxRequestBytes);
    }

    void defaultAnswerIsTheSharedWritersText()
    {
        const TDoorAnswer read{{}, u"200"_s, u"读卡成功"_s, u"2030030712000801"_s};
        QCOMPARE(Bytes(TReferenceServer::DefaultAnswer()), read.Text().toUtf8());
    }

    void requestsAreTheSharedWritersTexts_data()
    {
        QTest::addColumn<QByteArray>("bench");
        QTest::addColumn<QString>("shared");

        QTest::newRow("ReadCard") << Bytes(DoorRequests::ReadCard())
                                  << TDoorRequestText::Operation(u"ReadCard", u"bench");
        QTest::newRow("EraseCard") << Bytes(DoorRequests::EraseCard())
                                   << TDoorRequestText::Operation(u"EraseCard", u"bench");
        // The first rooms, the last with four digits and the first with five.
        for (const int roomIndex : {0, 1, 9198, 9199}) {
            QTest::addRow("IssueCard, room index %d", roomIndex)
                << Bytes(DoorRequests::IssueCard(roomIndex))
                << TDoorRequestText::IssueCard(u"bench", BenchIssue(roomIndex));
        }
    }
    void requestsAreTheSharedWritersTexts()
    {
        QFETCH(QByteArray, bench);
        QFETCH(QString, shared);
        QCOMPARE(bench, shared.toUtf8());
    }
};

QTEST_GUILESS_MAIN(tst_DoorRequests)
#include "tst_doorrequests.moc"
