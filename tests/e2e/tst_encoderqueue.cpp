// Card requests queue for one slow encoder (the simulator's DelayMs) in the real program:
// requests that need no card pass them, callers who left get no card, and a request waits at
// most [Encoder] QueueSeconds.

#include "Caller.h"
#include "ProgramInstance.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "service/WireFormat.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"

#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray DoorResponse(const QString& code, const QString& message, const QString& cardNo)
{
    return TDoorAnswer{{}, code, message, cardNo}.Text().toUtf8();
}

// The program has logged that it began this request: its card step is queued.
bool Began(const TProgramInstance& program, const TIssueRequest& request)
{
    const QStringList entries = LogEntries(program.Log());
    const qsizetype at = entries.lastIndexOf(u"收到消息: \r\n"_s + request.Text());
    return at >= 0 && at + 1 < entries.size();
}

QStringList CardWrites(const QStringList& journal)
{
    return journal.filter(QRegularExpression(u"^W_Card\\|"_s));
}

} // namespace

class tst_EncoderQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void requestsWithoutCardPassTheQueue();
    void callersWhoLeftGetNoCard();
    void callerWhoLeavesDuringTheWriteIsLogged();
    void waitBeyondQueueSecondsAnswersFailure();

private:
    std::unique_ptr<TProgramInstance> StartProgram(int queueSeconds);

    // Each encoder call takes 1.5 s; no limit on the wait.
    std::unique_ptr<TProgramInstance> m_unlimited;
    // Each encoder call takes 1.5 s; a request waits at most 1 s.
    std::unique_ptr<TProgramInstance> m_limited;
};

std::unique_ptr<TProgramInstance> tst_EncoderQueue::StartProgram(int queueSeconds)
{
    auto program = std::make_unique<TProgramInstance>();
    program->WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nCardPresent=1\r\nDelayMs=1500\r\n");
    program->WriteOptions(u"[Encoder]\r\nQueueSeconds="_s + QString::number(queueSeconds) +
                          u"\r\n"_s);
    return program->Start() ? std::move(program) : nullptr;
}

void tst_EncoderQueue::initTestCase()
{
    m_unlimited = StartProgram(0);
    QVERIFY(m_unlimited);
    m_limited = StartProgram(1);
    QVERIFY(m_limited);
}

void tst_EncoderQueue::cleanupTestCase()
{
    for (auto* program : {&m_unlimited, &m_limited}) {
        if (*program)
            QCOMPARE((*program)->Terminate(), 0);
    }
}

void tst_EncoderQueue::requestsWithoutCardPassTheQueue()
{
    const TProgramInstance& program = *m_unlimited;
    // More card requests than the program has request workers.
    std::vector<std::unique_ptr<TCaller>> cards;
    for (int i = 0; i < 5; ++i) {
        cards.push_back(std::make_unique<TCaller>(
            program, TIssueRequest(u"080"_s + QString::number(i)).Bytes()));
        QVERIFY(cards.back()->Sent());
    }
    QTRY_VERIFY(Began(program, TIssueRequest(u"0804"_s)));

    TCaller unknown(program, TDoorRequestText::Operation(u"Unknown", u"7").toUtf8());
    QVERIFY(unknown.Sent());
    QCOMPARE(unknown.ReadToEnd(), QByteArray()); // closed without an answer
    for (const auto& card : cards)
        QVERIFY(!card->Heard()); // the first card is still being written

    for (const auto& card : cards)
        QVERIFY(TDoorAnswer::Parse(card->ReadToEnd()).Succeeded());
}

void tst_EncoderQueue::callersWhoLeftGetNoCard()
{
    const TProgramInstance& program = *m_unlimited;
    const qsizetype journalBefore = program.Journal().size();
    const qsizetype logBefore = LogEntries(program.Log()).size();

    // The first keeps the encoder busy while the next two give up and leave.
    TCaller first(program, TIssueRequest(u"0901"_s).Bytes());
    QTRY_VERIFY(Began(program, TIssueRequest(u"0901"_s)));
    for (const QString& room : {u"0902"_s, u"0903"_s}) {
        TCaller leaving(program, TIssueRequest(room).Bytes());
        QVERIFY(leaving.Sent());
        QTRY_VERIFY(Began(program, TIssueRequest(room)));
    }
    TCaller last(program, TIssueRequest(u"0904"_s).Bytes());

    QVERIFY(TDoorAnswer::Parse(first.ReadToEnd()).Succeeded());
    QVERIFY(TDoorAnswer::Parse(last.ReadToEnd()).Succeeded());
    const QStringList writes = CardWrites(program.Journal().mid(journalBefore));
    QCOMPARE(writes.size(), 2);
    QVERIFY(writes.at(0).contains(u"0901"_s));
    QVERIFY(writes.at(1).contains(u"0904"_s));
    const QStringList log = LogEntries(program.Log()).mid(logBefore);
    for (const QString& room : {u"0902"_s, u"0903"_s}) {
        const QString line = u"房间("_s + room + u")发卡取消：对方已断开连接，未调用发卡机"_s;
        QCOMPARE(log.count(line), 1);
        // The card ahead is answered meanwhile, on another thread: its lines may come between.
        QVERIFY(log.indexOf(u"完成一次操作"_s, log.indexOf(line)) > 0);
    }
}

void tst_EncoderQueue::callerWhoLeavesDuringTheWriteIsLogged()
{
    const TProgramInstance& program = *m_unlimited;
    const qsizetype journalBefore = program.Journal().size();
    const qsizetype logBefore = LogEntries(program.Log()).size();

    // The second caller leaves once the first is answered: by then its own card is almost
    // always being written, past the check for a caller who left.
    TCaller first(program, TIssueRequest(u"0911"_s).Bytes());
    QTRY_VERIFY(Began(program, TIssueRequest(u"0911"_s)));
    TCaller second(program, TIssueRequest(u"0912"_s).Bytes());
    QTRY_VERIFY(Began(program, TIssueRequest(u"0912"_s)));
    QVERIFY(TDoorAnswer::Parse(first.ReadToEnd()).Succeeded());
    second.Leave();

    // Whichever it was, a card written for it is never left unmentioned.
    const QString cancelled = u"房间(0912)发卡取消：对方已断开连接，未调用发卡机"_s;
    const QRegularExpression unheard(
        u"^房间\\(0912\\)发卡成功，但对方已断开连接，应答未送达，卡号为：[0-9]+$"_s);
    QStringList log;
    QTRY_VERIFY((log = LogEntries(program.Log()).mid(logBefore)).contains(cancelled) ||
                !log.filter(unheard).isEmpty());
    const QStringList writes = CardWrites(program.Journal().mid(journalBefore));
    if (log.contains(cancelled)) {
        QCOMPARE(writes.size(), 1);
    } else {
        QCOMPARE(writes.size(), 2);
        QVERIFY(writes.at(1).contains(u"0912"_s));
        const QString line = log.filter(unheard).front();
        QVERIFY(log.indexOf(u"完成一次操作"_s, log.indexOf(line)) > 0);
    }
}

void tst_EncoderQueue::waitBeyondQueueSecondsAnswersFailure()
{
    const TProgramInstance& program = *m_limited;
    const qsizetype journalBefore = program.Journal().size();

    TCaller first(program, TIssueRequest(u"0701"_s).Bytes());
    QTRY_VERIFY(Began(program, TIssueRequest(u"0701"_s)));
    const TIssueRequest late(u"0702"_s);
    TCaller second(program, late.Bytes());

    QCOMPARE(second.ReadToEnd(), DoorResponse(u"500"_s, u"发卡失败"_s, u"0"_s));
    QVERIFY(TDoorAnswer::Parse(first.ReadToEnd()).Succeeded());
    const QStringList writes = CardWrites(program.Journal().mid(journalBefore));
    QCOMPARE(writes.size(), 1);
    QVERIFY(writes.at(0).contains(u"0701"_s));
    const QStringList log = LogEntries(program.Log());
    const qsizetype received = log.lastIndexOf(u"收到消息: \r\n"_s + late.Text());
    QVERIFY(received >= 0);
    const QStringList lines =
        log.mid(received + 1).filter(QRegularExpression(u"^(等待|房间\\(0702\\)|完成)"_s));
    QCOMPARE(lines.mid(0, 3), QStringList({u"等待发卡机超过1秒，未调用发卡机"_s,
                                           u"房间(0702)发卡失败"_s, u"完成一次操作"_s}));
}

QTEST_GUILESS_MAIN(tst_EncoderQueue)
#include "tst_encoderqueue.moc"
