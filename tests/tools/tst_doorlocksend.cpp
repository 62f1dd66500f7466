#include "SendCommandLine.h"
#include "core/DoorlockError.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "service/RequestDocument.h"
#include "service/WireFormat.h"
#include "support/ChildProcess.h"
#include "support/FreePort.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A stand-in for the interface on 127.0.0.1: records every byte a client sends on its
// connection, and once a NUL has arrived writes a fixed reply (or nothing) and maybe closes.
// Lives on the test's thread; it only serves while the event loop runs.
class TStandInServer : public QObject
{
public:
    // Reply is written once, after the first NUL has arrived. Silent keeps the server from ever
    // answering, so the client's timeout runs out. CloseAfterReply closes right after writing,
    // which lets a reply that lacks a NUL end at the close.
    struct TBehaviour
    {
        QByteArray Reply;
        bool CloseAfterReply = false;
        bool Silent = false;
    };

    explicit TStandInServer(TBehaviour behaviour) : m_behaviour(std::move(behaviour))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
        // Port 0 lets the system pick a free port, which Port reports and each test passes on with
        // --port. A failed listen shows only through IsListening, which every test checks first.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool IsListening() const { return m_server.isListening(); }
    QString Port() const { return QString::number(m_server.serverPort()); }
    int Connections() const { return m_connections; }
    bool Ended() const { return m_ended; }
    const QByteArray& Received() const { return m_received; }

private:
    void Accept()
    {
        // Takes every pending connection, so Connections counts each one the client made. The
        // sockets become children of this object and go away with it.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            // Set when any connection ends; tests wait on it so that every byte the client sent is
            // in m_received before they look.
            connect(socket, &QTcpSocket::disconnected, this, [this] { m_ended = true; });
        }
    }

    void Read(QTcpSocket* socket)
    {
        m_received += socket->readAll();
        // Bytes may arrive in pieces, so the whole buffer so far is searched for the terminator.
        // m_replied keeps the reply to one, even when more data follows the NUL.
        if (m_replied || m_behaviour.Silent || !m_received.contains(TWireFormat::MessageTerminator))
            return;
        m_replied = true;
        socket->write(m_behaviour.Reply);
        if (m_behaviour.CloseAfterReply)
            socket->disconnectFromHost();
    }

    TBehaviour m_behaviour;
    QTcpServer m_server;
    int m_connections = 0;
    bool m_replied = false;
    bool m_ended = false;
    QByteArray m_received;
};

// ExitCode keeps -1 when RunSend gave up before the child exited.
struct TRun
{
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Runs the real binary while the event loop goes on, so a stand-in server in this process
// keeps serving meanwhile. Check QTest::currentTestFailed() after the call.
void RunSend(const QStringList& arguments, TRun& run, const QByteArray& input = {})
{
    TChildProcess process;
    process.SetInput(input);
    QString error;
    QVERIFY2(process.Start(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/doorlock-send"_s,
                           arguments, error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(process.Poll(), 120000);
    QVERIFY(process.ExitedNormally());
    run.ExitCode = process.ExitCode();
    run.Out = QString::fromUtf8(process.Out());
    run.Err = QString::fromUtf8(process.Err());
}

QByteArray Frame(const QByteArray& body)
{
    return body + TWireFormat::MessageTerminator;
}

// An answer text built by the interface's own answer type, with an empty first field and the given
// code, message and card number, in UTF-8 but not yet framed; rows that want the NUL wrap it in
// Frame.
QByteArray Answer(const QString& code, const QString& message, const QString& cardNo)
{
    return TDoorAnswer{{}, code, message, cardNo}.Text().toUtf8();
}

// A complete, valid issue command line. Other rows derive from it with IssueArgumentsWith, so each
// differs from a known good line only in the option it is about.
const QStringList IssueArguments = {u"issue"_s,
                                    u"--building"_s,
                                    u"00"_s,
                                    u"--floor"_s,
                                    u"01"_s,
                                    u"--room"_s,
                                    u"0101"_s,
                                    u"--guest"_s,
                                    u"Zhang San"_s,
                                    u"--checkin"_s,
                                    u"2024-03-05 14:00"_s,
                                    u"--checkout"_s,
                                    u"2024-03-07 12:00"_s};

// Parse takes the list with the program name first, as main receives it.
QStringList WithProgram(const QStringList& arguments)
{
    return QStringList{u"doorlock-send"_s} + arguments;
}

// The same option list with one option's value replaced, or the option left out (empty value).
QStringList IssueArgumentsWith(const QString& option, const std::optional<QString>& value)
{
    QStringList arguments = IssueArguments;
    // option must be one of IssueArguments' options. With no value, two entries go, the option and
    // its value, e.g. --room and 0101.
    const qsizetype at = arguments.indexOf(option);
    if (value)
        arguments[at + 1] = *value;
    else
        arguments.remove(at, 2);
    return arguments;
}

// The text at each position of the parsed request, in order, for comparison with a row's expected
// list.
QStringList Texts(const TRequestDocument& document)
{
    QStringList texts;
    for (qsizetype i = 0; i < document.PositionCount(); ++i)
        texts << document.ElementText(i);
    return texts;
}

} // namespace

class tst_DoorlockSend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void issueRequest_data();
    void issueRequest();
    void operationRequest_data();
    void operationRequest();

    void commandLine_data();
    void commandLine();
    void commandLineErrors_data();
    void commandLineErrors();

    void exchange_data();
    void exchange();
    void connectionRefused();
    void noAnswerInTime();
    void badUsageConnectsNowhere_data();
    void badUsageConnectsNowhere();
    void rawFileSentUnchanged();
    void rawFromStandardInput();
    void rawFileWithNulRefused();
};

// Fails once, with a readable message, instead of each run failing to start the binary.
void tst_DoorlockSend::initTestCase()
{
    QVERIFY2(QFile::exists(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/doorlock-send"_s),
             "DOORLOCK_BIN_DIR must name the folder that holds doorlock-send");
}

// The request is read back with the interface's own request reader, so the rows show what the
// interface will find at each position.
void tst_DoorlockSend::issueRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("bodyHolds");

    // Expected texts by position for IssueArguments with 42 as the first value: empty registration
    // id, building, floor, room, guest, check-in date and time, check-out date and time, and 0 for
    // a new card. Other rows copy it and change only their positions, e.g. 1 and 10 for a copy.
    const QStringList plain = {u"42"_s,         u""_s,          u"00"_s,         u"01"_s,
                               u"0101"_s,       u"Zhang San"_s, u"2024-03-05"_s, u"14:00"_s,
                               u"2024-03-07"_s, u"12:00"_s,     u"0"_s};
    QTest::newRow("new card") << IssueArguments << plain << QByteArray("<IsCopy>0</IsCopy>");

    QStringList copy = plain;
    copy[1] = u"R0001"_s;
    copy[10] = u"1"_s;
    QTest::newRow("copy card with a registration id")
        << IssueArguments + QStringList{u"--copy"_s, u"--register"_s, u"R0001"_s} << copy
        << QByteArray("<IsCopy>1</IsCopy>");

    // Seconds given on the command line reach the request: 14:00:30 at position 7 and 12:00:00 at
    // position 9, where the plain row has 14:00 and 12:00.
    QStringList seconds = plain;
    seconds[7] = u"14:00:30"_s;
    seconds[9] = u"12:00:00"_s;
    QStringList both = IssueArgumentsWith(u"--checkin"_s, u"2024-03-05 14:00:30"_s);
    both[both.indexOf(u"--checkout"_s) + 1] = u"2024-03-07 12:00:00"_s;
    QTest::newRow("times with seconds") << both << seconds << QByteArray();

    QStringList markup = plain;
    // The reader gives back the raw characters, while the body must hold the escaped forms.
    markup[5] = u"Tom & <Jerry> \"T\" 'J'"_s;
    QTest::newRow("markup characters in the guest name are escaped")
        << IssueArgumentsWith(u"--guest"_s, markup[5]) << markup
        << QByteArray("Tom &amp; &lt;Jerry&gt; &quot;T&quot; &apos;J&apos;");

    QStringList chinese = plain;
    chinese[5] = u"张三"_s;
    // The expected bytes are the UTF-8 encoding of the two characters, three bytes each.
    QTest::newRow("Chinese guest name sent as UTF-8")
        << IssueArgumentsWith(u"--guest"_s, chinese[5]) << chinese
        << QByteArray("<GuestName>\xE5\xBC\xA0\xE4\xB8\x89</GuestName>");

    QStringList blanks = plain;
    // The room number is passed on with its blanks; nothing trims it.
    blanks[4] = u" 0101 "_s;
    QTest::newRow("blanks around the room number passed on")
        << IssueArgumentsWith(u"--room"_s, blanks[4]) << blanks << QByteArray();

    QStringList emptyGuest = plain;
    // An empty --guest is accepted, unlike an empty --room, and gives an empty text at position 5.
    emptyGuest[5] = QString();
    QTest::newRow("empty guest name given explicitly")
        << IssueArgumentsWith(u"--guest"_s, QString()) << emptyGuest << QByteArray();
}

void tst_DoorlockSend::issueRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, bodyHolds);

    // Everything runs in-process: the parsed Issue fields go through the request writer with 42 as
    // the first value, and no binary is started.
    const TSendCommandLine commandLine = TSendCommandLine::Parse(WithProgram(arguments));
    QCOMPARE(commandLine.Command, TSendCommandLine::TCommand::Issue);
    const QByteArray body = TDoorRequestText::IssueCard(u"42", commandLine.Issue).toUtf8();
    QVERIFY(body.contains(bodyHolds));
    // The terminator is added only when sending; a body holding one would be cut short at the
    // interface.
    QVERIFY(!body.contains(TWireFormat::MessageTerminator));

    const TRequestDocument document = TRequestDocument::Parse(QString::fromUtf8(body));
    QCOMPARE(document.RootAttribute(u"type"), u"IssueCard"_s);
    QCOMPARE(Texts(document), texts);
}

void tst_DoorlockSend::operationRequest_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("type");
    QTest::newRow("read") << u"read"_s << u"ReadCard"_s;
    QTest::newRow("erase") << u"erase"_s << u"EraseCard"_s;
}

void tst_DoorlockSend::operationRequest()
{
    QFETCH(QString, command);
    QFETCH(QString, type);

    const TSendCommandLine commandLine = TSendCommandLine::Parse(WithProgram({command}));
    // Together the two comparisons check that each command maps to its own value and not to the
    // other.
    QCOMPARE(commandLine.Command == TSendCommandLine::TCommand::Read, command == u"read");
    QCOMPARE(commandLine.Command == TSendCommandLine::TCommand::Erase, command == u"erase");

    // A read or erase request carries only its type and the first value; its root type is what the
    // interface goes by.
    const TRequestDocument document =
        TRequestDocument::Parse(TDoorRequestText::Operation(type, u"7"));
    QCOMPARE(document.RootAttribute(u"type"), type);
}

void tst_DoorlockSend::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("printRequest");
    QTest::addColumn<QString>("rawFile");

    QTest::newRow("defaults") << QStringList{u"read"_s} << u"127.0.0.1"_s << 8886 << 30 << false
                              << QString();
    QTest::newRow("host, port, timeout and printing")
        << QStringList{u"erase"_s,     u"--host"_s, u"frontdesk.local"_s, u"--port"_s, u"9000"_s,
                       u"--timeout"_s, u"5"_s,      u"--print-request"_s}
        << u"frontdesk.local"_s << 9000 << 5 << true << QString();
    // The --name=value form is accepted as well as a separate value.
    QTest::newRow("options written with =")
        << QStringList{u"read"_s, u"--port=8887"_s, u"--timeout=120"_s} << u"127.0.0.1"_s << 8887
        << 120 << false << QString();
    QTest::newRow("raw from a file") << QStringList{u"raw"_s, u"request.xml"_s} << u"127.0.0.1"_s
                                     << 8886 << 30 << false << u"request.xml"_s;
    // "-" is kept as RawFile and means standard input.
    QTest::newRow("raw from standard input")
        << QStringList{u"raw"_s, u"-"_s} << u"127.0.0.1"_s << 8886 << 30 << false << u"-"_s;
}

void tst_DoorlockSend::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, timeout);
    QFETCH(bool, printRequest);
    QFETCH(QString, rawFile);

    const TSendCommandLine commandLine = TSendCommandLine::Parse(WithProgram(arguments));
    QCOMPARE(commandLine.Host, host);
    QCOMPARE(commandLine.Port, port);
    QCOMPARE(commandLine.TimeoutSeconds, timeout);
    QCOMPARE(commandLine.PrintRequest, printRequest);
    QCOMPARE(commandLine.RawFile, rawFile);
}

void tst_DoorlockSend::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("messageHolds");

    QTest::newRow("no command") << QStringList() << u"No command"_s;
    QTest::newRow("unknown command") << QStringList{u"issuecard"_s} << u"Unknown command"_s;
    QTest::newRow("unknown option") << QStringList{u"read"_s, u"--hots"_s, u"x"_s} << u"hots"_s;
    QTest::newRow("option without its value") << QStringList{u"read"_s, u"--port"_s} << u"port"_s;
    QTest::newRow("missing --room")
        << IssueArgumentsWith(u"--room"_s, std::nullopt) << u"issue needs --room"_s;
    QTest::newRow("empty --room") << IssueArgumentsWith(u"--room"_s, QString())
                                  << u"--room must not be empty"_s;
    QTest::newRow("missing --building")
        << IssueArgumentsWith(u"--building"_s, std::nullopt) << u"issue needs --building"_s;
    QTest::newRow("missing --checkout")
        << IssueArgumentsWith(u"--checkout"_s, std::nullopt) << u"issue needs --checkout"_s;
    // These rows show the strict form yyyy-MM-dd hh:mm with optional seconds: leading zeros, a
    // blank between date and time, a time present, a real day (2023 has no 29 February), hours
    // below 24 and nothing after.
    QTest::newRow("date without leading zeros")
        << IssueArgumentsWith(u"--checkin"_s, u"2024-3-5 14:00"_s) << u"--checkin"_s;
    QTest::newRow("date and time joined by T")
        << IssueArgumentsWith(u"--checkin"_s, u"2024-03-05T14:00"_s) << u"--checkin"_s;
    QTest::newRow("date only") << IssueArgumentsWith(u"--checkout"_s, u"2024-03-07"_s)
                               << u"--checkout"_s;
    QTest::newRow("no such day") << IssueArgumentsWith(u"--checkout"_s, u"2023-02-29 12:00"_s)
                                 << u"--checkout"_s;
    QTest::newRow("no such hour") << IssueArgumentsWith(u"--checkin"_s, u"2024-03-05 24:00"_s)
                                  << u"--checkin"_s;
    QTest::newRow("blank after the time")
        << IssueArgumentsWith(u"--checkin"_s, u"2024-03-05 14:00 "_s) << u"--checkin"_s;
    // Issue options given with another command are refused, not ignored.
    QTest::newRow("issue option with read")
        << QStringList{u"read"_s, u"--room"_s, u"0101"_s} << u"--room belongs to the issue"_s;
    QTest::newRow("copy with erase") << QStringList{u"erase"_s, u"--copy"_s} << u"--copy"_s;
    QTest::newRow("repeated option")
        << IssueArguments + QStringList{u"--room"_s, u"0102"_s} << u"--room is given more than"_s;
    QTest::newRow("raw without a file") << QStringList{u"raw"_s} << u"FILE"_s;
    QTest::newRow("raw with two files") << QStringList{u"raw"_s, u"a"_s, u"b"_s} << u"FILE"_s;
    QTest::newRow("extra argument") << QStringList{u"read"_s, u"now"_s} << u"\"now\""_s;
    // Ports run from 1 to 65535; 0, 65536 and words are refused.
    QTest::newRow("port zero") << QStringList{u"read"_s, u"--port"_s, u"0"_s} << u"--port"_s;
    QTest::newRow("port too high")
        << QStringList{u"read"_s, u"--port"_s, u"65536"_s} << u"--port"_s;
    QTest::newRow("port not a number")
        << QStringList{u"read"_s, u"--port"_s, u"http"_s} << u"--port"_s;
    QTest::newRow("timeout zero") << QStringList{u"read"_s, u"--timeout"_s, u"0"_s}
                                  << u"--timeout"_s;
    QTest::newRow("empty host") << QStringList{u"read"_s, u"--host"_s, u""_s} << u"--host"_s;
}

void tst_DoorlockSend::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, messageHolds);

    // Parse reports a bad command line by throwing DoorlockError; reaching QFAIL means it did not
    // throw. The message only has to contain the row's text.
    try {
        TSendCommandLine::Parse(WithProgram(arguments));
        QFAIL("the command line was accepted");
    } catch (const DoorlockError& error) {
        QVERIFY2(error.message().contains(messageHolds), qPrintable(error.message()));
    }
}

// The real binary against a stand-in interface: exit status, what it prints, and the bytes
// that reached the interface.
void tst_DoorlockSend::exchange_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closeAfterReply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("outHolds");
    QTest::addColumn<QString>("errHolds");

    // Each row sets the reply, the exit code, and what standard output and error must hold. The
    // message is printed in quotes, so a trailing blank shows, as in the erase row.
    QTest::newRow("issue answered 200")
        << IssueArguments << Frame(Answer(u"200"_s, u"发卡成功"_s, u"2024030712300101"_s)) << false
        << 0 << u"IssueCard"_s
        << u"ResultCode: 200\nResultMessage: \"发卡成功\"\nCardNo: 2024030712300101\n"_s
        << QString();
    QTest::newRow("issue answered 500")
        << IssueArguments << Frame(Answer(u"500"_s, u"发卡失败"_s, u"0"_s)) << false << 1
        << u"IssueCard"_s << u"ResultCode: 500\nResultMessage: \"发卡失败\"\nCardNo: 0\n"_s
        << QString();
    QTest::newRow("read answered with a negative card number")
        << QStringList{u"read"_s} << Frame(Answer(u"200"_s, u"读卡成功"_s, u"-42"_s)) << false << 0
        << u"ReadCard"_s << u"CardNo: -42\n"_s << QString();
    QTest::newRow("erase answered with the trailing blank")
        << QStringList{u"erase"_s} << Frame(Answer(u"200"_s, u"注销卡成功 "_s, u"0"_s)) << false
        << 0 << u"EraseCard"_s << u"ResultMessage: \"注销卡成功 \"\n"_s << QString();
    QTest::newRow("closed without an answer")
        << IssueArguments << QByteArray() << true << 2 << u"IssueCard"_s << QString()
        << u"The interface closed the connection without an answer"_s;
    QTest::newRow("answer that is no DoorResponse")
        << QStringList{u"read"_s} << Frame("<html>busy</html>") << false << 3 << u"ReadCard"_s
        << QString() << u"The answer cannot be read"_s;
    // A reply ended by the close rather than a NUL is still read and printed, with a note on
    // standard error, and its code of 500 gives exit 1.
    QTest::newRow("answer ended by the close instead of a NUL")
        << QStringList{u"read"_s} << Answer(u"500"_s, u"读卡失败"_s, u"0"_s) << true << 1
        << u"ReadCard"_s << u"ResultCode: 500\n"_s << u"without its NUL terminator"_s;
    // Bytes after the NUL are not part of the answer; the run ends as for a plain 500.
    QTest::newRow("bytes after the answer's NUL ignored")
        << QStringList{u"erase"_s}
        << Frame(Answer(u"500"_s, u"注销卡失败 "_s, u"0"_s)) + QByteArray("trailing junk") << true
        << 1 << u"EraseCard"_s << u"ResultCode: 500\n"_s << QString();
}

void tst_DoorlockSend::exchange()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, reply);
    QFETCH(bool, closeAfterReply);
    QFETCH(int, exitCode);
    QFETCH(QString, type);
    QFETCH(QString, outHolds);
    QFETCH(QString, errHolds);

    TStandInServer server({reply, closeAfterReply, false});
    QVERIFY(server.IsListening());
    TRun run;
    RunSend(arguments + QStringList{u"--port"_s, server.Port()}, run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(run.Out.contains(outHolds), qPrintable(run.Out));
    QVERIFY2(run.Err.contains(errHolds), qPrintable(run.Err));
    QCOMPARE(run.ExitCode, exitCode);

    // Everything the client sent until it went away: the body and exactly one NUL, last.
    QTRY_VERIFY_WITH_TIMEOUT(server.Ended(), 60000);
    QCOMPARE(server.Connections(), 1);
    const QByteArray& received = server.Received();
    QCOMPARE(received.count(TWireFormat::MessageTerminator), 1);
    QVERIFY(received.endsWith(TWireFormat::MessageTerminator));
    // Without its one trailing NUL the bytes must be a request the interface's reader parses, with
    // the row's type at the root.
    const TRequestDocument document =
        TRequestDocument::Parse(QString::fromUtf8(received.chopped(1)));
    QCOMPARE(document.RootAttribute(u"type"), type);
}

void tst_DoorlockSend::connectionRefused()
{
    // A port that was free a moment ago and has nothing listening, so the connection is refused;
    // another process could still take it before the run.
    const quint16 port = FreePort();
    QVERIFY(port != 0);
    const QString freePort = QString::number(port);

    TRun run;
    RunSend({u"read"_s, u"--port"_s, freePort}, run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ExitCode, 3);
    QVERIFY2(run.Err.contains(u"Could not connect to 127.0.0.1:"_s + freePort),
             qPrintable(run.Err));
    QVERIFY(run.Out.isEmpty());
}

void tst_DoorlockSend::noAnswerInTime()
{
    TStandInServer server({{}, false, true});
    QVERIFY(server.IsListening());
    TRun run;
    RunSend({u"read"_s, u"--port"_s, server.Port(), u"--timeout"_s, u"1"_s}, run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ExitCode, 3);
    QVERIFY2(run.Err.contains(u"No answer from 127.0.0.1:"_s), qPrintable(run.Err));
    QTRY_VERIFY_WITH_TIMEOUT(server.Ended(), 60000);
    QVERIFY(server.Received().endsWith(TWireFormat::MessageTerminator));
}

void tst_DoorlockSend::badUsageConnectsNowhere_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errHolds");

    QTest::newRow("unreadable check-in")
        << IssueArgumentsWith(u"--checkin"_s, u"05.03.2024 14:00"_s)
        << u"--checkin \"05.03.2024 14:00\" is not a date and time"_s;
    // 16384 characters of guest name alone carry the request past the interface's 16384 limit, so
    // it is refused before any connection.
    QTest::newRow("request longer than the interface takes")
        << IssueArgumentsWith(u"--guest"_s, QString(16384, u'x'))
        << u"the interface takes at most 16384"_s;
    QTest::newRow("missing room") << IssueArgumentsWith(u"--room"_s, std::nullopt)
                                  << u"issue needs --room"_s;
}

void tst_DoorlockSend::badUsageConnectsNowhere()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errHolds);

    TStandInServer server({Frame(Answer(u"200"_s, u"ok"_s, u"0"_s)), true, false});
    QVERIFY(server.IsListening());
    TRun run;
    RunSend(arguments + QStringList{u"--port"_s, server.Port()}, run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ExitCode, 64);
    QVERIFY2(run.Err.contains(errHolds), qPrintable(run.Err));
    QVERIFY2(run.Err.contains(u"--help"_s), qPrintable(run.Err));
    QVERIFY(run.Out.isEmpty());
    // A connection would have been made before the process ended; one pass of the event loop
    // lets the server take it.
    QCoreApplication::processEvents();
    QCOMPARE(server.Connections(), 0);
}

void tst_DoorlockSend::rawFileSentUnchanged()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Bytes the tool would never write itself: CR LF, a byte order mark, a lower-case type.
    const QByteArray content =
        "\xEF\xBB\xBF<Req TYPE=\" readcard \">\r\n<a>&#x4E2D;</a>\r\n</Req>\r\n";
    QFile file(folder.filePath(u"request.xml"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    // Closes without answering, so exit 2 is expected; what matters here is the bytes sent.
    TStandInServer server({QByteArray(), true, false});
    QVERIFY(server.IsListening());
    TRun run;
    // --print-request echoes the request on standard output, which must show the file's text as it
    // is.
    RunSend({u"raw"_s, file.fileName(), u"--port"_s, server.Port(), u"--print-request"_s}, run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ExitCode, 2);
    QVERIFY2(run.Out.contains(QString::fromUtf8(content)), qPrintable(run.Out));
    QTRY_VERIFY_WITH_TIMEOUT(server.Ended(), 60000);
    // The server got the file byte for byte plus one NUL: the byte order mark is kept and the line
    // ends are left as they are.
    QCOMPARE(server.Received(), Frame(content));
}

void tst_DoorlockSend::rawFromStandardInput()
{
    const QByteArray content = "<r type=\"ReadCard\"/>";
    // "-" makes the tool read the request from the child's standard input; the bytes sent must be
    // that input plus the NUL.
    TStandInServer server({Frame(Answer(u"200"_s, u"读卡成功"_s, u"7"_s)), false, false});
    QVERIFY(server.IsListening());
    TRun run;
    RunSend({u"raw"_s, u"-"_s, u"--port"_s, server.Port()}, run, content);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ExitCode, 0);
    QVERIFY2(run.Out.contains(u"CardNo: 7\n"_s), qPrintable(run.Out));
    QTRY_VERIFY_WITH_TIMEOUT(server.Ended(), 60000);
    QCOMPARE(server.Received(), Frame(content));
}

// A NUL inside the file would end the request early at the interface; the tool refuses
// rather than send half a request.
void tst_DoorlockSend::rawFileWithNulRefused()
{
    TStandInServer server({QByteArray(), true, false});
    QVERIFY(server.IsListening());
    TRun run;
    // The explicit length of 42 keeps the NUL and the second request; the first request is 20
    // bytes, so the NUL sits at offset 20.
    RunSend({u"raw"_s, u"-"_s, u"--port"_s, server.Port()}, run,
            QByteArray("<r type=\"ReadCard\"/>\0<r type=\"EraseCard\"/>", 42));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ExitCode, 64);
    QVERIFY2(run.Err.contains(u"NUL byte at offset 20"_s), qPrintable(run.Err));
    // One pass of the event loop, as in badUsageConnectsNowhere, before checking that no
    // connection came.
    QCoreApplication::processEvents();
    QCOMPARE(server.Connections(), 0);
}

QTEST_GUILESS_MAIN(tst_DoorlockSend)
#include "tst_doorlocksend.moc"
