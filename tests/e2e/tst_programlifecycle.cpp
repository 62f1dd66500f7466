// The real program: start-up, framing limits on the wire, shutdown.

#include "ProgramInstance.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"

#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A ReadCard request padded with a comment to exactly `size` bytes.
QByteArray paddedReadCard(qsizetype size)
{
    const QByteArray head = "<Request type=\"ReadCard\"><!--";
    const QByteArray tail = "--></Request>";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

QByteArray ReadCard()
{
    return TDoorRequestText::Operation(u"ReadCard", u"7").toUtf8();
}

// True when the peer ended the stream (or reset it) within the time.
bool seesEndOfStream(int fd, int timeoutMs)
{
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

} // namespace

class tst_ProgramLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void startsWithDefaultsAndEndsOnSigterm()
    {
        TProgramInstance program;
        QVERIFY(program.Start());
        QVERIFY(!QFile::exists(program.FilePath(u"Option.ini.bak"_s)));
        const QByteArray optionsBefore = program.ReadFile(u"Option.ini"_s);
        const auto answer = program.Request(ReadCard());
        QVERIFY(answer.Answered);
        QCOMPARE(program.Terminate(), 0);
        // Nothing writes the settings file on the way in or out.
        QCOMPARE(program.ReadFile(u"Option.ini"_s), optionsBefore);
        QVERIFY(program.Log().contains(u"完成一次操作"_s));
    }

    void requestSizeLimit_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("chunk");
        QTest::addColumn<bool>("answered");
        QTest::newRow("16384 in one piece") << qsizetype(16384) << qsizetype(0) << true;
        QTest::newRow("16385 in one piece") << qsizetype(16385) << qsizetype(0) << false;
        QTest::newRow("16384 in pieces") << qsizetype(16384) << qsizetype(977) << true;
        QTest::newRow("16385 in pieces") << qsizetype(16385) << qsizetype(977) << false;
    }
    void requestSizeLimit()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, chunk);
        QFETCH(bool, answered);
        TProgramInstance program;
        QVERIFY(program.Start());
        const auto answer = program.Request(paddedReadCard(size), true, 20000, chunk);
        QCOMPARE(answer.Answered, answered);
        if (!answered) {
            QVERIFY(answer.ClosedByPeer);
            QVERIFY(answer.Body.isEmpty());
            // A refused request never reaches the handler.
            QVERIFY(!program.Log().contains(u"收到消息"_s));
        }
        // The listener goes on serving others.
        QVERIFY(program.Request(ReadCard()).Answered);
        QCOMPARE(program.Terminate(), 0);
    }

    void framingDetails()
    {
        TProgramInstance program;
        QVERIFY(program.Start());

        // A terminator first is an empty request: logged, never answered.
        const auto empty = program.Request(QByteArray());
        QVERIFY(!empty.Answered);
        QVERIFY(empty.ClosedByPeer);
        QVERIFY(program.Log().endsWith(u" 收到消息: \r\n\r\n"_s));

        // Bytes after the terminator are never read as a second request.
        const auto first = program.Request("<R type=\"EraseCard\"/>\0<R type=\"ReadCard\"/>"_ba);
        QVERIFY(first.Answered);
        QVERIFY(first.Body.contains("注销卡"));
        QCOMPARE(program.Journal().size(), 1);
        QVERIFY(program.Journal().at(0).startsWith(u"L_Card|"_s));

        // Line breaks in the body are the request's own.
        QVERIFY(program.Request("<R type=\"ReadCard\"/>\r\n").Answered);
        QVERIFY(program.Log().contains(u"<R type=\"ReadCard\"/>\r\n\r\n"_s));

        // The answer is the UTF-8 text and one terminator, then the end of the stream.
        const auto read = program.Request(ReadCard());
        const TDoorAnswer notRead{{}, u"500"_s, u"读卡失败"_s, u"0"_s};
        QCOMPARE(read.Body, notRead.Text().toUtf8());
        QCOMPARE(program.Terminate(), 0);
    }

    void silentConnectionsAreClosedAtShutdown()
    {
        TProgramInstance program;
        QVERIFY(program.Start());
        QList<int> silent;
        for (int i = 0; i < 20; ++i) {
            const int fd = program.Connect();
            QVERIFY(fd >= 0);
            silent << fd;
        }
        // A half-sent request keeps its connection waiting too.
        QVERIFY(::send(silent.first(), "<R type=", 8, MSG_NOSIGNAL) == 8);
        QVERIFY(program.Request(ReadCard()).Answered);
        QCOMPARE(program.Terminate(), 0);
        for (int fd : silent) {
            QVERIFY(seesEndOfStream(fd, 5000));
            ::close(fd);
        }
        QVERIFY(!program.StdOut().contains(u"Terminate Thread Timeout"_s));
    }

    void portInUse()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4));
        TProgramInstance program;
        program.WriteOptions(u"[SysOption]\r\nDoorlockPortNo="_s +
                             QString::number(holder.serverPort()) + u"\r\n"_s);
        QVERIFY(!program.Start(3000));
        QVERIFY(program.Running());
        QTRY_VERIFY(program.StdOut().contains(
            u"Could not bind socket. Address and port are already in use."_s));
        // The error box does not keep a shutdown from ending the program.
        QCOMPARE(program.Terminate(), 0);
    }

    void stopSignalDuringALongCardStepReportsTheTimeout()
    {
        TProgramInstance program;
        program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nDelayMs=8000\r\n");
        QVERIFY(program.Start());
        std::thread client([&program] { program.Request("<R type=\"ReadCard\"/>"); });
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u"收到消息"_s), 20000);
        const int status = program.Terminate(60000);
        client.join();
        // No box waits for an operator who is not there: the program ends, and says why.
        QVERIFY(status > 0);
        QVERIFY(program.StdOut().contains(u"Terminate Thread Timeout"_s));
        QVERIFY(LogEntries(program.Log()).contains(u"Terminate Thread Timeout"_s));
    }

    void withoutAnEncoderLibraryEveryCardOperationFails()
    {
        TProgramInstance program;
        QVERIFY(QFile::remove(program.LibraryFile()));
        QVERIFY(program.Start());
        const QString problem =
            u"no encoder library: put CardWR.dll or libCardWR.so beside the program"_s;
        QVERIFY(program.StdOut().contains(problem));
        const QStringList startLog = LogEntries(program.Log());
        QVERIFY(startLog.size() >= 2);
        QCOMPARE(startLog.at(0), u"encoder library: none"_s);
        QCOMPARE(startLog.at(1), problem);

        const auto issue = program.Request(TIssueRequest().Bytes());
        QCOMPARE(issue.Body, (TDoorAnswer{{}, u"500"_s, u"发卡失败"_s, u"0"_s}.Text().toUtf8()));
        for (const QString& type : {u"ReadCard"_s, u"EraseCard"_s}) {
            const auto answer = program.Request(TDoorRequestText::Operation(type, u"1").toUtf8());
            QCOMPARE(TDoorAnswer::Parse(answer.Body).ResultCode, u"500"_s);
        }
        QVERIFY(program.Journal().isEmpty()); // nothing reached an encoder
        QCOMPARE(program.Terminate(), 0);
    }

    void startsWithoutTheDatabaseAndUsesItOnceItAppears()
    {
        TProgramInstance program;
        const QByteArray database = program.ReadFile(u"Client.db"_s);
        QVERIFY(QFile::remove(program.FilePath(u"Client.db"_s)));
        program.WriteOptions(u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"_s);
        QVERIFY(program.Start());
        // The encoder library in use, then the store's own message, before anything else.
        const QStringList startLog = LogEntries(program.Log());
        QCOMPARE(startLog.size(), 2);
        const QString library = u"encoder library: "_s + program.LibraryFile();
        if (TProgramInstance::UsesBridge())
            QVERIFY2(startLog.at(0).startsWith(library + u" through cardwr-bridge.exe"_s),
                     qPrintable(startLog.at(0)));
        else
            QCOMPARE(startLog.at(0), library);
        QVERIFY(startLog.at(1).contains(u"unable to open database file"_s));

        const QByteArray issue = TIssueRequest(u"0101"_s).Bytes();
        QVERIFY(program.Request(issue).Succeeded());
        QVERIFY(!program.Log().contains(u"新建房间"_s));

        // The room's time waits in the outbox meanwhile; once the file is back the store
        // replays it by itself, and the next card's time follows it.
        QVERIFY(program.Log().contains(u"outbox: time "_s));
        program.WriteFile(u"Client.db"_s, database);
        QVERIFY(program.Request(issue).Succeeded());
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u"新建房间00010101"_s), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u" replayed"_s), 60000);
        QCOMPARE(program.Log().count(u"新建房间"_s), 1);
        QCOMPARE(program.Terminate(), 0);
    }

    // Only a bridge can be lost and replaced: the native library runs inside the program.
    void lostBridgeFailsOneCall_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("logged");
        QTest::newRow("hangs beyond the timeout")
            << "[Encoder]\r\nHangMs=600000\r\n"_ba
            << u"encoder bridge did not answer R_Card within 2 s (signal 9); "
               u"a new bridge is started"_s;
        QTest::newRow("crashes") << "[Encoder]\r\nCrash=1\r\n"_ba
                                 << u"encoder bridge ended during R_Card ("_s;
    }
    void lostBridgeFailsOneCall()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, logged);
        if (!TProgramInstance::UsesBridge())
            QSKIP("the native library runs inside the program");

        TProgramInstance program;
        program.WriteOptions(u"[Encoder]\r\nCallTimeoutSeconds=2\r\n"_s);
        QVERIFY(program.Start());
        QVERIFY(program.Request(TIssueRequest(u"0101"_s).Bytes()).Succeeded());
        const QStringList journal = program.Journal();

        program.WriteFile(u"VeltraQuillon.ini"_s, fault);
        const qsizetype logBefore = LogEntries(program.Log()).size();
        const auto lost = program.Request(ReadCard());
        QVERIFY(QFile::remove(program.FilePath(u"VeltraQuillon.ini"_s)));
        QCOMPARE(lost.Body, (TDoorAnswer{{}, u"500"_s, u"读卡失败"_s, u"0"_s}.Text().toUtf8()));
        // The bridge's own entry, then the driver's usual failure lines.
        const QStringList entries = LogEntries(program.Log()).mid(logBefore);
        qsizetype bridgeEntry = -1;
        for (qsizetype i = 0; i < entries.size() && bridgeEntry < 0; ++i)
            if (entries.at(i).startsWith(logged))
                bridgeEntry = i;
        QVERIFY2(bridgeEntry >= 0, qPrintable(entries.join(u'\n')));
        QCOMPARE(entries.mid(bridgeEntry + 1, 3),
                 QStringList({u"Data="_s, u"读卡失败"_s, u"读卡失败"_s}));
        QCOMPARE(program.Journal(), journal); // the lost call wrote nothing
        QVERIFY(program.ZombieChildren().isEmpty());

        // The next call is served by a fresh bridge, with the card still on the encoder.
        const auto read = program.Request(ReadCard());
        QCOMPARE(read.Body,
                 (TDoorAnswer{{}, u"200"_s, u"读卡成功"_s, u"2024030712000101"_s}.Text().toUtf8()));
        QCOMPARE(program.Journal().mid(journal.size()), QStringList{u"R_Card|1|1"_s});
        QVERIFY(program.ZombieChildren().isEmpty());
        QCOMPARE(program.Terminate(), 0);
    }

    void fourByteCharactersAreServed()
    {
        TProgramInstance program;
        QVERIFY(program.Start());
        TIssueRequest request;
        request.GuestName = u"王😀"_s;
        const auto answer = program.Request(request.Bytes());
        QVERIFY(answer.Answered);
        QVERIFY(answer.Succeeded());
        QVERIFY(program.Log().contains(u">王😀<"_s) || program.Log().contains(u">王?<"_s));
        QCOMPARE(program.Terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ProgramLifecycle)
#include "tst_programlifecycle.moc"
