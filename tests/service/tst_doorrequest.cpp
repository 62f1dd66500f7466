// The card times an IssueCard request gives with the delays of a real Option.ini, down to the
// card the encoder simulator writes: a delay the settings cannot hold never reaches a card.

#include "core/DateTime.h"
#include "doorlock/CardIssue.h"
#include "service/DoorRequest.h"
#include "service/RequestDocument.h"
#include "support/IssueRequest.h"
#include "support/ProgramObjectsFixture.h"
#include "support/SimulatorJournal.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class tst_DoorRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void delaysOnTheCard_data();
    void delaysOnTheCard();
};

void tst_DoorRequest::initTestCase()
{
    // As the running program does when its main window is created.
    DateTime::FixProcessFormats(TFormatSettings::Fixed());
}

void tst_DoorRequest::delaysOnTheCard_data()
{
    QTest::addColumn<QByteArray>("delays");
    QTest::addColumn<QString>("checkIn");
    QTest::addColumn<QString>("cardEnd"); // as the encoder is handed it

    // The request: in 2024-03-05 14:00, out 2024-03-07 12:00.
    QTest::newRow("none") << QByteArray() << u"2024-03-05 14:00"_s << u"202403071200"_s;
    QTest::newRow("a day each") << "DelayMinutes=1440\r\nDelayMinutes2=1440"_ba
                                << u"2024-03-04 14:00"_s << u"202403081200"_s;
    // Once a card ending in the year 6113: a key that never expires.
    QTest::newRow("end at the largest number")
        << "DelayMinutes2=2147483647"_ba << u"2024-03-05 14:00"_s << u"202403071200"_s;
    // Once a card that had expired before it was handed over.
    QTest::newRow("end far before check-out")
        << "DelayMinutes2=-6000000"_ba << u"2024-03-05 14:00"_s << u"202403071200"_s;
    QTest::newRow("end a minute past a day")
        << "DelayMinutes2=1441"_ba << u"2024-03-05 14:00"_s << u"202403071200"_s;
    QTest::newRow("start at the smallest number")
        << "DelayMinutes=-2147483648"_ba << u"2024-03-05 14:00"_s << u"202403071200"_s;
    QTest::newRow("start at the largest number")
        << "DelayMinutes=2147483647"_ba << u"2024-03-05 14:00"_s << u"202403071200"_s;
}

void tst_DoorRequest::delaysOnTheCard()
{
    QFETCH(QByteArray, delays);
    QFETCH(QString, checkIn);
    QFETCH(QString, cardEnd);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The encoder simulator keeps its journal in the current directory.
    const auto back = qScopeGuard([oldDir = QDir::currentPath()] { QDir::setCurrent(oldDir); });
    QVERIFY(QDir::setCurrent(dir.path()));
    Put(dir.filePath(u"Option.ini"_s), "[DoorlockOption]\r\n" + delays + "\r\n");
    TProgramObjectsFixture::TSetup setup;
    setup.Store = false;
    const TProgramObjectsFixture program(dir.path(), setup);
    const TIssueRequest issue;
    const TDoorRequest request =
        TDoorRequest::Read(TRequestDocument::Parse(issue.Text()), *program.SysOption);
    QCOMPARE(DateTime::FormatDateTime(u"yyyy-mm-dd hh:nn", request.Card.CheckIn), checkIn);
    std::int64_t cardNo = 0;
    QVERIFY(IssueCardStep(program.Objects, request.Card, cardNo));
    QCOMPARE(SimulatorJournal().value(0).split(u'|').value(4), cardEnd);
}

QTEST_GUILESS_MAIN(tst_DoorRequest)
#include "tst_doorrequest.moc"
