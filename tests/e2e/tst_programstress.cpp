// The real program under load and faults outside its record store: a mixed load, kill -9 in
// the middle of one, a failing encoder, a slow encoder whose callers leave or wait past
// [Encoder] QueueSeconds, callers the allow-list refuses, and silent connections holding every
// descriptor it may open. Each case checks the answers, the simulator's journal, Client.db and
// the log. Sizes are small; bench/fault-checks.sh runs the long measurement runs.

#include "Caller.h"
#include "ProgramInstance.h"
#include "ProgramScenario.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "support/ChildPids.h"
#include "support/ClientDbRows.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"
#include "support/SimulatorJournal.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace ProgramScenario;

namespace {

const QString Finished = u"完成一次操作"_s;
const QString CancelledForLeaver = u"发卡取消：对方已断开连接，未调用发卡机"_s;
const QString NotDelivered = u"应答未送达"_s;

QByteArray ReadCard()
{
    return TDoorRequestText::Operation(u"ReadCard", u"7").toUtf8();
}

qsizetype EntriesWith(const TProgramInstance& program, const QString& text)
{
    return LogEntries(program.Log()).filter(text).size();
}

QByteArray SlowEncoder(int delayMs)
{
    return "[Encoder]\r\nCardPresent=1\r\nDelayMs=" + QByteArray::number(delayMs) + "\r\n";
}

QList<TRequest> IssueCards(int count)
{
    return Mix(count, {{TKind::NewCard, 1}});
}

#define VERIFY_LOG_WHOLE(program, sent)                                                            \
    do {                                                                                           \
        const QStringList problems = LogProblems(program, sent);                                   \
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));                            \
    } while (false)

} // namespace

class tst_ProgramStress : public QObject
{
    Q_OBJECT

private slots:
    void mixedLoadKeepsEveryCardOnRecord();
    void killedDuringLoad();
    void failingEncoder_data();
    void failingEncoder();
    void callersWhoGiveUpGetNoCard();
    void burstOfCallersWhoLeaveAtOnce();
    void waitPastQueueSecondsIsAnsweredWithoutTheEncoder();
    void refusedCallersLeaveNoTrace();
    void silentConnectionsTakeEveryDescriptor();
};

// Every answerable request answered and no unreadable one, every IssueCard written once and
// recorded once, the log whole, the database sound, and a clean end.
void tst_ProgramStress::mixedLoadKeepsEveryCardOnRecord()
{
    TProgramInstance program;
    Install(program);
    const QString db = program.FilePath(u"Client.db"_s);
    const qsizetype before = IssueRecordCount(db);
    QVERIFY(program.Start());

    const QList<TRequest> requests = DeskMix(640);
    const TOutcome outcome = Outcome(requests, program.RequestAll(Bodies(requests), 16, 60000));
    QCOMPARE(program.Terminate(60000), 0);

    qsizetype answerable = 0;
    qsizetype issueCards = 0;
    for (const TRequest& request : requests) {
        answerable += request.Answerable() ? 1 : 0;
        issueCards += request.IssuesCard() ? 1 : 0;
    }
    QCOMPARE(outcome.Answered, answerable);
    QCOMPARE(outcome.Lost, 0);
    QCOMPARE(outcome.AnsweredUnreadable, 0);
    QCOMPARE(Received(program), requests.size());
    VERIFY_LOG_WHOLE(program, Texts(requests));
    QCOMPARE(outcome.IssueCardsSucceeded, issueCards);
    QCOMPARE(WriteCalls(program), issueCards);
    QCOMPARE(CardsWritten(program), issueCards);
    QCOMPARE(IssueRecordCount(db) - before, issueCards);
    QCOMPARE(IntegrityCheck(db), u"ok"_s);
}

// kill -9 somewhere in a load, twice, and a start on what the kills left. Cards are written one
// at a time; a card's records are awaited, and then it is answered, while the next card is
// written, and one more card at most waits for that: a kill catches at most three cards between
// their write and their records, none of them answered.
void tst_ProgramStress::killedDuringLoad()
{
    constexpr int rounds = 2;
    TProgramInstance program;
    Install(program);
    const QString db = program.FilePath(u"Client.db"_s);
    const qsizetype before = IssueRecordCount(db);

    QSet<QString> sent;
    qsizetype answeredCards = 0;
    for (int round = 1; round <= rounds; ++round) {
        QVERIFY2(program.Start(), qPrintable(u"round "_s + QString::number(round)));
        const QList<TRequest> requests = DeskMix(1200);
        sent += Texts(requests);
        QList<TProgramInstance::TAnswer> answers;
        std::thread load([&] { answers = program.RequestAll(Bodies(requests), 16, 10000); });
        QTest::qWait(300 + int(QRandomGenerator::global()->bounded(1200)));
        program.Kill();
        load.join();
        answeredCards += Outcome(requests, answers).IssueCardsSucceeded;
        QCOMPARE(IntegrityCheck(db), u"ok"_s);
    }

    QVERIFY(program.Start());
    const QList<TRequest> after = Mix(
        40,
        {{TKind::NewCard, 2}, {TKind::CopyCard, 1}, {TKind::ReadCard, 2}, {TKind::EraseCard, 2}});
    sent += Texts(after);
    const TOutcome outcome = Outcome(after, program.RequestAll(Bodies(after), 4, 60000));
    QCOMPARE(outcome.Answered, after.size());
    answeredCards += outcome.IssueCardsSucceeded;
    QCOMPARE(program.Terminate(60000), 0);

    QCOMPARE(IntegrityCheck(db), u"ok"_s);
    VERIFY_LOG_WHOLE(program, sent);
    const qsizetype records = IssueRecordCount(db) - before;
    const qsizetype unrecorded = CardsWritten(program) - records;
    QVERIFY2(unrecorded >= 0 && unrecorded <= 3 * rounds,
             qPrintable(u"cards written %1, records %2"_s.arg(CardsWritten(program)).arg(records)));
    // Every card answered with 200 has its record.
    QVERIFY2(records >= answeredCards,
             qPrintable(u"answered cards %1, records %2"_s.arg(answeredCards).arg(records)));
}

// Every card operation fails on the encoder: every answer "500", and every failed write
// recorded with card number 0.
void tst_ProgramStress::failingEncoder_data()
{
    QTest::addColumn<QByteArray>("encoder");
    QTest::newRow("calls fail") << QByteArray("Result=0");
    QTest::newRow("no card on the encoder") << QByteArray("CardPresent=0");
}

void tst_ProgramStress::failingEncoder()
{
    QFETCH(QByteArray, encoder);
    TProgramInstance program;
    Install(program);
    program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\n" + encoder + "\r\n");
    const QString db = program.FilePath(u"Client.db"_s);
    const qsizetype before = IssueRecordCount(db);
    QVERIFY(program.Start());

    QList<TRequest> requests = Mix(
        12,
        {{TKind::NewCard, 2}, {TKind::CopyCard, 1}, {TKind::ReadCard, 2}, {TKind::EraseCard, 2}});
    const TOutcome outcome = Outcome(requests, program.RequestAll(Bodies(requests), 4, 60000));
    QCOMPARE(outcome.Answered, requests.size());
    QCOMPARE(outcome.Succeeded, 0);
    // One of each kind by itself, for the code.
    const QList<TRequest> each = Mix(
        4,
        {{TKind::NewCard, 1}, {TKind::CopyCard, 1}, {TKind::ReadCard, 1}, {TKind::EraseCard, 1}});
    for (const TRequest& request : each) {
        const TProgramInstance::TAnswer answer = program.Request(request.Body);
        QVERIFY(answer.Answered);
        QCOMPARE(TDoorAnswer::Parse(answer.Body).ResultCode, u"500"_s);
    }
    requests += each;
    QCOMPARE(program.Terminate(), 0);

    qsizetype issueCards = 0;
    for (const TRequest& request : requests)
        issueCards += request.IssuesCard() ? 1 : 0;
    QCOMPARE(WriteCalls(program), issueCards);
    QCOMPARE(CardsWritten(program), 0);
    QCOMPARE(IssueRecordCount(db) - before, issueCards);
    QCOMPARE(ClientDbRows(db, u"select count(*) from T_IssueCardRecord where CardNo = '0'"_s)
                 .value(0)
                 .value(0)
                 .toLongLong(),
             issueCards);
    VERIFY_LOG_WHOLE(program, Texts(requests));
}

// Eight IssueCards at once for an encoder that takes 1 s a call, from callers who give up after
// 3.5 s: a card is written only for a caller still there when its turn comes, the others are
// cancelled and logged, and a card written while its caller left is logged with its number.
void tst_ProgramStress::callersWhoGiveUpGetNoCard()
{
    constexpr int delayMs = 1000;
    constexpr int n = 8;
    TProgramInstance program;
    Install(program);
    program.WriteFile(u"VeltraQuillon.ini"_s, SlowEncoder(delayMs));
    const QString db = program.FilePath(u"Client.db"_s);
    const qsizetype before = IssueRecordCount(db);
    QVERIFY(program.Start());

    const QList<TRequest> requests = IssueCards(n);
    QElapsedTimer callersThere;
    callersThere.start();
    const QList<TProgramInstance::TAnswer> answers = program.RequestAll(Bodies(requests), n, 3500);
    const qint64 leftAfterMs = callersThere.elapsed();
    // The cancelled requests end once the card on the encoder is done.
    QTRY_COMPARE_WITH_TIMEOUT(EntriesWith(program, Finished), n, 60000);
    QCOMPARE(program.Terminate(), 0);

    qsizetype gaveUp = 0;
    qsizetype succeeded = 0;
    for (const TProgramInstance::TAnswer& answer : answers) {
        gaveUp += answer.Answered ? 0 : 1;
        succeeded += answer.Succeeded() ? 1 : 0;
    }
    // Turns begin a call's time apart at the soonest; only those begun before the last caller
    // left can have found their caller there.
    const qsizetype writes = WriteCalls(program);
    const qsizetype turns = (leftAfterMs + delayMs - 1) / delayMs;
    QVERIFY2(writes <= turns, qPrintable(u"%1 writes in %2 ms"_s.arg(writes).arg(leftAfterMs)));
    const qsizetype cancelled = EntriesWith(program, CancelledForLeaver);
    QCOMPARE(cancelled, n - writes);
    QVERIFY(cancelled <= gaveUp);
    QCOMPARE(EntriesWith(program, u"等待发卡机超过"_s), 0);
    QCOMPARE(succeeded, n - gaveUp); // every answer that reached its caller: 200
    const qsizetype written = CardsWritten(program);
    QCOMPARE(IssueRecordCount(db) - before, written);
    // A caller that leaves during its card's write: the card is logged with its number so that
    // the desk can find it. (How many such cards there are depends on when each caller's
    // thread got to start, which a loaded machine spreads out.)
    QCOMPARE(EntriesWith(program, NotDelivered), written - succeeded);
    VERIFY_LOG_WHOLE(program, Texts(requests));
}

// Forty IssueCards whose callers close as soon as they have sent: almost none reaches the
// encoder, and the program is free again at once for a ReadCard. Writing them all would take
// 40 s; the ReadCard waits 20 s at most.
void tst_ProgramStress::burstOfCallersWhoLeaveAtOnce()
{
    constexpr int burst = 40;
    TProgramInstance program;
    Install(program);
    program.WriteFile(u"VeltraQuillon.ini"_s, SlowEncoder(1000));
    const QString db = program.FilePath(u"Client.db"_s);
    const qsizetype before = IssueRecordCount(db);
    QVERIFY(program.Start());

    const QList<TRequest> requests = IssueCards(burst);
    // Ten at a time, each ten received before the next: more connects at once than the
    // listen backlog (15) would wait for the kernel's retries.
    for (int sent = 0; sent < burst;) {
        for (int i = 0; i < 10 && sent < burst; ++i, ++sent) {
            TCaller caller(program, requests[sent].Body);
            QVERIFY(caller.Sent());
        }
        QTRY_COMPARE_WITH_TIMEOUT(Received(program), sent, 30000);
    }
    const TProgramInstance::TAnswer read = program.Request(ReadCard(), true, 20000);
    QVERIFY2(read.Succeeded(), read.Body.constData());
    QTRY_COMPARE_WITH_TIMEOUT(EntriesWith(program, Finished), burst + 1, 60000);
    QCOMPARE(program.Terminate(), 0);

    QCOMPARE(Received(program), burst + 1);
    const qsizetype writes = WriteCalls(program);
    QVERIFY2(writes <= 1, qPrintable(QString::number(writes)));
    QCOMPARE(EntriesWith(program, CancelledForLeaver), burst - writes);
    QCOMPARE(EntriesWith(program, NotDelivered), CardsWritten(program));
    QCOMPARE(IssueRecordCount(db) - before, CardsWritten(program));
    QSet<QString> sent = Texts(requests);
    sent.insert(QString::fromUtf8(ReadCard()));
    VERIFY_LOG_WHOLE(program, sent);
}

// [Encoder] QueueSeconds=2 and an encoder that takes 6 s: four IssueCards at once, then an
// IssueCard, a ReadCard and an EraseCard behind them. Only the first reaches the encoder; the
// rest wait past the limit and are answered "500" with their failure message, and logged.
void tst_ProgramStress::waitPastQueueSecondsIsAnsweredWithoutTheEncoder()
{
    constexpr int n = 4;
    TProgramInstance program;
    Install(program, u"[Encoder]\r\nQueueSeconds=2\r\n"_s);
    program.WriteFile(u"VeltraQuillon.ini"_s, SlowEncoder(6000));
    const QString db = program.FilePath(u"Client.db"_s);
    const qsizetype before = IssueRecordCount(db);
    QVERIFY(program.Start());

    const QList<TRequest> issues = IssueCards(n);
    std::vector<std::unique_ptr<TCaller>> callers;
    for (const TRequest& request : issues) {
        callers.push_back(std::make_unique<TCaller>(program, request.Body));
        QVERIFY(callers.back()->Sent());
    }
    QTRY_COMPARE_WITH_TIMEOUT(Received(program), n, 30000);
    TIssueRequest late(u"0899"_s);
    late.GuestName = u"Late"_s;
    const QList<QByteArray> behind = {late.Bytes(), ReadCard(),
                                      TDoorRequestText::Operation(u"EraseCard", u"7").toUtf8()};
    for (const QByteArray& body : behind) {
        callers.push_back(std::make_unique<TCaller>(program, body));
        QVERIFY(callers.back()->Sent());
    }
    QList<TDoorAnswer> answers;
    for (const auto& caller : callers) {
        const QByteArray body = caller->ReadToEnd();
        QVERIFY2(!body.isEmpty(), "a request went unanswered");
        answers << TDoorAnswer::Parse(body);
    }
    QCOMPARE(program.Terminate(), 0);

    const QStringList journal = program.Journal();
    const qsizetype calls = JournalCalls(journal, u"W_Card"_s) +
                            JournalCalls(journal, u"R_Card"_s) + JournalCalls(journal, u"L_Card"_s);
    QCOMPARE(calls, 1);
    qsizetype failed = 0;
    qsizetype succeeded = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (answers[i].Succeeded()) {
            ++succeeded;
        } else {
            ++failed;
            QCOMPARE(answers[i].ResultCode, u"500"_s);
            QCOMPARE(answers[i].ResultMessage, u"发卡失败"_s);
        }
    }
    const QStringList messages = {u"发卡失败"_s, u"读卡失败"_s, u"注销卡失败 "_s};
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QCOMPARE(answers[n + i].ResultCode, u"500"_s);
        QCOMPARE(answers[n + i].ResultMessage, messages[i]);
    }
    QCOMPARE(failed + qsizetype(behind.size()), n + behind.size() - calls);
    QCOMPARE(EntriesWith(program, u"等待发卡机超过2秒，未调用发卡机"_s), n + behind.size() - calls);
    QCOMPARE(succeeded, CardsWritten(program));
    QCOMPARE(IssueRecordCount(db) - before, succeeded);
    QSet<QString> sent = Texts(issues);
    for (const QByteArray& body : behind)
        sent.insert(QString::fromUtf8(body));
    VERIFY_LOG_WHOLE(program, sent);
}

// [Service] AllowedHosts names one address and a range of 127.0.0.0/8 (all loopback on Linux).
// IssueCards from outside are closed unanswered and unread, write no card and grow the log by
// one line per address and minute; callers on the list are served.
void tst_ProgramStress::refusedCallersLeaveNoTrace()
{
    TProgramInstance program;
    Install(program, u"[Service]\r\nAllowedHosts=127.0.0.2, 127.0.1.0/24\r\n"_s);
    const QString db = program.FilePath(u"Client.db"_s);
    const qsizetype before = IssueRecordCount(db);
    QVERIFY(program.Start());
    const qsizetype logBefore = LogEntries(program.Log()).size();

    const QList<TRequest> requests = IssueCards(300);
    QElapsedTimer knocking;
    knocking.start();
    const QList<TProgramInstance::TAnswer> answers = program.RequestAll(Bodies(requests), 8, 10000);
    const qint64 elapsedMs = knocking.elapsed();
    for (const TProgramInstance::TAnswer& answer : answers) {
        QVERIFY(!answer.Answered);
        QVERIFY(answer.ClosedByPeer); // closed at once, not left to time out
    }
    const QStringList added = LogEntries(program.Log()).mid(logBefore);
    const qsizetype refusals =
        added.filter(u"拒绝连接：地址 127.0.0.1 不在 [Service] AllowedHosts 中"_s).size();
    QVERIFY2(refusals >= 1 && refusals <= 1 + elapsedMs / 60000, qPrintable(added.join(u'\n')));
    QCOMPARE(added.size(), refusals);

    // Just outside the range: refused too, and logged under its own address.
    const QList<TProgramInstance::TAnswer> outside =
        program.RequestAll(Bodies(IssueCards(20)), 4, 10000, QHostAddress(u"127.0.2.1"_s));
    for (const TProgramInstance::TAnswer& answer : outside)
        QVERIFY(!answer.Answered && answer.ClosedByPeer);
    QCOMPARE(EntriesWith(program, u"拒绝连接：地址 127.0.2.1 不在"_s), 1);

    for (const QString& source : {u"127.0.0.2"_s, u"127.0.1.7"_s, u"127.0.1.254"_s}) {
        for (int i = 0; i < 2; ++i)
            QVERIFY2(program.RequestFrom(QHostAddress(source), ReadCard()).Succeeded(),
                     qPrintable(source));
    }
    QCOMPARE(program.Terminate(), 0);

    QCOMPARE(Received(program), 6);
    QVERIFY(!program.Log().contains(u"IssueCard"_s));
    QCOMPARE(WriteCalls(program), 0);
    QCOMPARE(IssueRecordCount(db) - before, 0);
    VERIFY_LOG_WHOLE(program, {QString::fromUtf8(ReadCard())});
}

// More silent connections than the program may open descriptors (256): the listener must not
// spin on a failing accept, and a new caller is still answered (the longest silent makes
// room). A spinning listener burns most of a core; a waiting one next to nothing.
void tst_ProgramStress::silentConnectionsTakeEveryDescriptor()
{
    TProgramInstance program;
    Install(program);
    program.LimitDescriptors(256);
    QVERIFY(program.Start());

    QList<int> silent;
    int failed = 0;
    while (silent.size() < 400 && failed < 3) {
        const int fd = program.Connect({}, 5000);
        if (fd >= 0)
            silent << fd;
        else
            ++failed;
    }
    const qint64 cpuBefore = ProcessCpuMs(program.Pid());
    QTest::qWait(3000);
    const qint64 cpuMs = ProcessCpuMs(program.Pid()) - cpuBefore;
    const TProgramInstance::TAnswer read = program.Request(ReadCard(), true, 15000);
    for (const int fd : silent)
        ::close(fd);

    QVERIFY2(failed < 3, qPrintable(u"%1 connections made"_s.arg(silent.size())));
    QVERIFY(read.Answered);
    QVERIFY2(cpuMs < 1000, qPrintable(u"%1 ms of CPU in 3 s"_s.arg(cpuMs)));
    QCOMPARE(program.Terminate(), 0);
}

QTEST_GUILESS_MAIN(tst_ProgramStress)
#include "tst_programstress.moc"
