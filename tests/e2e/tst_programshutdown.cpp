// The real program asked to end (SIGTERM; the session's end for the Windows build) while its
// encoder or its database is slow: every caller still gets an answer that says what happened to
// its card, and the program ends.

#include "Caller.h"
#include "ProgramInstance.h"
#include "RecordTestSupport.h"
#include "ScratchDatabase.h"
#include "service/DoorAnswer.h"
#include "support/ClientDbRows.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"
#include "support/PausedProcesses.h"
#include "support/SimulatorJournal.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The program has logged that it began this request: its card step is queued or running.
bool Began(const TProgramInstance& program, const TIssueRequest& request)
{
    const QStringList entries = LogEntries(program.Log());
    const qsizetype at = entries.lastIndexOf(u"收到消息: \r\n"_s + request.Text());
    return at >= 0 && at + 1 < entries.size();
}

} // namespace

class tst_ProgramShutdown : public QObject
{
    Q_OBJECT

private slots:
    void stopSignalAnswersEveryWaitingCard();
    void frozenDatabaseDoesNotHoldTheStop();
};

// Six cards for a slow encoder, and the stop signal while the first is being written: that one
// is answered with its card, the others with the failure answer at once, none written unheard.
// Before, the queue went on starting cards until the connections were closed under them.
void tst_ProgramShutdown::stopSignalAnswersEveryWaitingCard()
{
    TProgramInstance program;
    program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nCardPresent=1\r\nDelayMs=2000\r\n");
    program.WriteOptions(
        u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"_s);
    QVERIFY(program.Start());

    std::vector<TIssueRequest> requests;
    std::vector<std::unique_ptr<TCaller>> callers;
    for (int i = 1; i <= 6; ++i) {
        requests.emplace_back(u"060"_s + QString::number(i));
        callers.push_back(std::make_unique<TCaller>(program, requests.back().Bytes()));
        QVERIFY(callers.back()->Sent());
        QTRY_VERIFY(Began(program, requests.back()));
    }
    // The first card's write has not returned yet: the journal takes a call once it has.
    QCOMPARE(JournalCalls(program.Journal(), u"W_Card"_s), 0);
    program.RequestStop();

    std::vector<QByteArray> answers;
    for (const auto& caller : callers)
        answers.push_back(caller->ReadToEnd());

    const QStringList writes = program.Journal().filter(QRegularExpression(u"^W_Card\\|"_s));
    // The card being written when the signal came; which of the first callers got the encoder
    // first is not known.
    QCOMPARE(writes.size(), 1);
    const QByteArray failure = TDoorAnswer{{}, u"500"_s, u"发卡失败"_s, u"0"_s}.Text().toUtf8();
    for (size_t i = 0; i < requests.size(); ++i) {
        const QString room = requests[i].RoomNo;
        QVERIFY2(!answers[i].isEmpty(), qPrintable(u"no answer for room "_s + room));
        const bool written = !writes.filter(room).isEmpty();
        if (written)
            QVERIFY2(TDoorAnswer::Parse(answers[i]).Succeeded(), qPrintable(room));
        else
            QCOMPARE(answers[i], failure);
    }
    const QString log = program.Log();
    QVERIFY(!log.contains(u"对方已断开连接"_s));
    QCOMPARE(log.count(u"接口监听服务器正在停止，未调用发卡机"_s), 5);
    QCOMPARE(program.WaitForStop(20000), 0);
    // The answered card has its record.
    const QList<QVariantList> records = ClientDbRows(program.FilePath(u"Client.db"_s),
                                                     u"select RoomNo from T_IssueCardRecord"_s, {});
    QCOMPARE(records.size(), 1);
    QVERIFY(writes.front().contains(records.front().value(0).toString().right(4)));
}

// The database server stops answering: the card issued meanwhile is answered and its records
// kept in the outbox, and the stop signal ends the program all the same.
void tst_ProgramShutdown::frozenDatabaseDoesNotHoldTheStop()
{
    const RecordTest::TPostgresConfig config = RecordTest::PostgresConfig();
    if (!config.Configured)
        QSKIP("no PostgreSQL test server: set DOORLOCK_TEST_PG or run through CTest");
    QVERIFY2(config.Error.isEmpty(), qPrintable(config.Error));
    TScratchDatabase database(RecordTest::PostgresSettings(config.ConnInfo));
    QVERIFY2(database.Problem().isEmpty(), qPrintable(database.Problem()));

    TProgramInstance program;
    program.WriteOptions(
        u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"_s +
        database.OptionLines());
    QVERIFY(program.Start());
    QVERIFY(program.Request(TIssueRequest(u"0301"_s).Bytes()).Succeeded());
    QCOMPARE(database.IssueRecords(), 1);

    TPausedProcesses frozen(database.Backends());
    QVERIFY(frozen.Count() > 0);
    const TProgramInstance::TAnswer answer = program.Request(TIssueRequest(u"0302"_s).Bytes());
    QVERIFY(answer.Succeeded());
    const QByteArray kept = "\"card\":\"" + TDoorAnswer::Parse(answer.Body).CardNo.toUtf8() + '"';
    QVERIFY(program.ReadFile(u"Outbox.dat"_s).contains(kept));

    QCOMPARE(program.Terminate(20000), 0);
    QVERIFY(program.ReadFile(u"Outbox.dat"_s).contains(kept));
    QVERIFY(program.Log().contains(u"record store did not close within"_s));
}

QTEST_GUILESS_MAIN(tst_ProgramShutdown)
#include "tst_programshutdown.moc"
