/*
 * Exercises TTCPServer end to end over real loopback sockets. init builds a server through
 * MakeServer on a port the system picks. TProcedure serves as the per-connection callback, and the
 * text of each request chooses how it behaves. A reporting lambda collects the server's lines into
 * m_reported. TClient is a blocking POSIX client that sends NUL-terminated requests and reads
 * until the server closes; Framed builds the expected answer with the real encoder. Tests hold a
 * request mid-flight with WaitUntilBlocked and Release, and cleanup releases before destroying the
 * server. Linux-only helpers count threads and context switches in /proc, and TDescriptorsTaken
 * exhausts descriptors to provoke failed accepts.
 */
#include "core/DoorlockError.h"
#include "service/FileDescriptorLimit.h"
#include "service/PeerAdmission.h"
#include "service/RequestDecoder.h"
#include "service/TCPServer.h"
#include "support/FixedClock.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Generous, only so that a fault ends the test instead of hanging it.
constexpr int WaitMs = 30000;

// A blocking client on 127.0.0.1, as a hotel system would open one.
class TClient
{
public:
    // A socket not yet connected.
    TClient() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {}

    // Check IsConnected afterwards, because a failed connect closes the socket.
    explicit TClient(quint16 port) : TClient() { Connect(port); }

    // Returns IsConnected. If socket() already failed, no connect is tried and -1 stays; if
    // connecting fails, the descriptor is closed so later calls see the client as unconnected.
    bool Connect(quint16 port)
    {
        // Zero-initialised, so the padding bytes of the address are cleared.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 &&
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            Close();
        return IsConnected();
    }

    // The socket's descriptor number (-1 once closed).
    int Descriptor() const { return m_fd; }

    // Closing here means each test's clients end their connections when they leave scope, which
    // several tests rely on to see the server's count drop.
    ~TClient() { Close(); }
    // A copy would hold the same descriptor number and close it twice.
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    bool IsConnected() const { return m_fd >= 0; }

    // False when the server has already closed the connection.
    bool Send(QByteArrayView bytes)
    {
        // Loops because send may accept only part of the bytes. EINTR is retried, while an error
        // or a zero result ends the attempt with false.
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL makes a send to a peer that has closed fail with an error instead of
            // raising SIGPIPE, which would end the test process.
            const ssize_t n =
                ::send(m_fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Sends the bytes in pieces, pausing between them so that they arrive separately.
    bool SendInPieces(QByteArrayView bytes, qsizetype pieceSize)
    {
        // Example: 10 bytes in pieces of 4 send slices of 4, 4 and 2; the min trims the last slice
        // to what is left.
        for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
            if (!Send(bytes.sliced(at, std::min(pieceSize, bytes.size() - at))))
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Only the writing direction is shut: the peer sees end of stream, while this side can still
    // read the answer.
    void ShutdownSending() { ::shutdown(m_fd, SHUT_WR); }

    // Closes so that the server sees a reset rather than an orderly end.
    void Reset()
    {
        // Lingering on with a zero timeout makes close discard unsent data and send a reset
        // instead of a normal end.
        const linger abortive{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        Close();
    }

    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Everything up to the end of the stream (a reset counts as an end too). Ended() tells
    // whether the end came before the time ran out.
    QByteArray ReadToEnd(int timeoutMs = WaitMs)
    {
        QByteArray received;
        // Cleared first, so Ended reflects only this call.
        m_ended = false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd poller{m_fd, POLLIN, 0};
            // Polls in 100 ms slices so the deadline is rechecked; a timeout or a poll error just
            // loops again.
            const int ready = ::poll(&poller, 1, 100);
            if (ready <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // recv gives 0 on an orderly end and a negative value on a reset; both count as the
            // end. The bytes gathered so far are returned either way, and on timeout m_ended stays
            // false.
            if (n <= 0) {
                m_ended = true;
                break;
            }
            received.append(buffer, n);
        }
        return received;
    }

    bool Ended() const { return m_ended; }

    // True when nothing has arrived and the stream has not ended within the time.
    bool StaysOpenFor(int ms)
    {
        pollfd poller{m_fd, POLLIN, 0};
        // End of stream also counts as readable, so a connection the server has closed gives
        // false; with ms 0 this is an instant check.
        return ::poll(&poller, 1, ms) == 0;
    }

private:
    // -1 when socket() failed or after Close.
    int m_fd = -1;
    bool m_ended = false;
};

// The per-connection procedure of the tests; its behaviour is chosen by the request text.
//   "silent"          returns without an answer
//   "throw"           throws before answering
//   "answer+throw"    answers, then throws
//   "block"           waits until released, then answers "[block]"
//   "big:N"           answers N times "x"
//   anything else     answers "[" + text + "]"
class TProcedure
{
public:
    // Records the request under the mutex before acting on it, so Requests() also lists requests
    // that throw, stay silent or block.
    void Execute(TConnection& connection, const QString& request)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(request);
        }
        if (request == u"silent")
            return;
        // The test closesWithoutAnswer expects this message to appear in the server's report line.
        if (request == u"throw")
            throw DoorlockError(u"procedure failed"_s);
        if (request == u"answer+throw") {
            connection.SendResponse(u"[answered]"_s);
            // Not a DoorlockError; keepsAnswerSentBeforeFailure still expects its what() text in
            // the report.
            throw std::runtime_error("after the answer");
        }
        if (request.startsWith(u"big:")) {
            // Example: "big:16" answers 16 'x' characters. A count that does not parse gives 0 and
            // so an empty answer.
            connection.SendResponse(QString(request.sliced(4).toInt(), u'x'));
            return;
        }
        if (request == u"block") {
            // Counts the blocked request and wakes WaitUntilBlocked. wait then releases the mutex
            // until Release sets m_released, which is never cleared, so every later "block" passes
            // at once.
            std::unique_lock lock(m_mutex);
            ++m_blocked;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        connection.SendResponse(u'[' + request + u']');
    }

    // Returns a copy taken under the lock.
    QStringList Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // m_blocked only grows, so count is cumulative: the n-th slow client waits for n. Returns
    // false if that many have not blocked within WaitMs.
    bool WaitUntilBlocked(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(WaitMs),
                                  [&] { return m_blocked >= count; });
    }

    void Release()
    {
        {
            // The flag is set under the lock before notifying, so a waiter that checks its
            // predicate cannot miss it.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    // mutable so the const Requests can lock it.
    mutable std::mutex m_mutex;
    // Shared by both kinds of waiter: blocked requests waiting for release, and WaitUntilBlocked
    // waiting for the count.
    std::condition_variable m_changed;
    QStringList m_requests;
    int m_blocked = 0;
    bool m_released = false;
};

QByteArray Terminated(QByteArray body)
{
    body.append('\0');
    return body;
}

QByteArray Framed(const QString& text)
{
    // answerLargerThanSocketBufferArrivesWhole expects this encoding to add exactly one byte to a
    // text of Length characters.
    return EncodeResponse(text);
}

// True once connecting to the port is refused, i.e. the listener has closed its socket.
bool WaitUntilRefused(quint16 port)
{
    // Each attempt uses a temporary TClient whose socket closes at the end of the statement, so a
    // successful attempt leaves no connection open on the test side.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!TClient(port).IsConnected())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Opens connections no faster than the listener takes them: its backlog is small (15), and a full
// backlog makes the kernel drop handshakes that the client then retries only a second later.
bool OpenConnections(std::vector<std::unique_ptr<TClient>>& clients, int count,
                     const TTCPServer& server, quint16 port)
{
    constexpr int InFlight = 8;
    // i minus the connections the server has counted since base is the number opened but not yet
    // accepted. Example: at i = 10 with 3 counted, 7 are in flight and the loop proceeds; at 8 it
    // waits. This assumes none of the counted connections close meanwhile.
    const int base = server.ConnectionCount();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (int i = 0; i < count; ++i) {
        while (i - (server.ConnectionCount() - base) >= InFlight) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100us);
        }
        // On a failed connect or a timeout, the clients opened so far stay in the vector for the
        // caller to release.
        clients.push_back(std::make_unique<TClient>(port));
        if (!clients.back()->IsConnected())
            return false;
    }
    return true;
}

#ifdef Q_OS_LINUX
QStringList ThreadIds()
{
    // Each entry in /proc/self/task is the id of one thread of this process.
    return QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

int ThreadCount()
{
    return int(ThreadIds().size());
}

// How often the threads started since `before` was listed have been switched out so far.
long long NewThreadsSwitches(const QStringList& before)
{
    // Sums both switch counters of each thread missing from before. A thread that ends between
    // listing and opening its status file is skipped because the open fails.
    long long total = 0;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : ThreadIds()) {
        QFile status(tasks.filePath(task) + u"/status"_s);
        if (before.contains(task) || !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}
#endif

// Takes every descriptor the process may still open, with the limit lowered to just above
// lastInUse, until Release (or the end of its scope) gives them back.
class TDescriptorsTaken
{
public:
    explicit TDescriptorsTaken(int lastInUse)
    {
        // If either limit call fails, nothing is taken and Taken() stays false.
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        rlimit tight = m_saved;
        // Lowering the soft limit to lastInUse + 1 makes every descriptor number above lastInUse
        // unavailable for new opens, while descriptors already open above it stay valid.
        tight.rlim_cur = rlim_t(lastInUse) + 1;
        if (setrlimit(RLIMIT_NOFILE, &tight) != 0)
            return;
        m_taken = true;
        // Opens /dev/null until open fails, filling every free number up to lastInUse, so any
        // later attempt in this process to obtain a descriptor fails, including the server's
        // accept.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            m_fillers.push_back(fd);
    }
    ~TDescriptorsTaken() { Release(); }
    TDescriptorsTaken(const TDescriptorsTaken&) = delete;
    TDescriptorsTaken& operator=(const TDescriptorsTaken&) = delete;

    bool Taken() const { return m_taken; }
    // True when the old limit is back.
    bool Release()
    {
        // Closes the fillers before restoring the limit. It returns false if nothing was taken, if
        // setrlimit fails, or on a second call, since m_taken is cleared.
        for (const int fd : m_fillers)
            ::close(fd);
        m_fillers.clear();
        if (!m_taken)
            return false;
        m_taken = false;
        return setrlimit(RLIMIT_NOFILE, &m_saved) == 0;
    }

private:
    // The limits in force before the constructor, restored by Release.
    rlimit m_saved{};
    bool m_taken = false;
    std::vector<int> m_fillers;
};

} // namespace

class tst_TCPServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersOneRequest_data();
    void answersOneRequest();
    void answersRequestSentInPieces_data();
    void answersRequestSentInPieces();
    void refusesOversizedRequest_data();
    void refusesOversizedRequest();
    void peerClosingEarlyNeverReachesProcedure();
    void peerHalfClosingAfterRequestIsAnswered();
    void handlesOnlyTheFirstRequest();
    void closesWithoutAnswer_data();
    void closesWithoutAnswer();
    void keepsAnswerSentBeforeFailure();
    void answerLargerThanSocketBufferArrivesWhole();
    void peerResetWhileHandledLosesOnlyItsAnswer();
    void reportsPortInUse();
    void answersManyConcurrentConnections();
    void slowProceduresDoNotDelayOthers_data();
    void slowProceduresDoNotDelayOthers();
    void callerWaitingBeforeSlowRequestIsNotHeldUp();
    void idleListenerWakesNoThread();
    void idleConnectionsDoNotBlockOthers();
    void keepsAcceptingAfterRunningOutOfDescriptors();
    void longestSilentConnectionMakesRoomForNewCaller_data();
    void longestSilentConnectionMakesRoomForNewCaller();
    void refusedPeerIsClosedAndLoggedOncePerMinute();
    void deactivateClosesWaitingConnectionsAtOnce();
    void deactivateLetsRunningRequestFinish();
    void deactivateTimesOutOnEndlessProcedure();
    void canBeActivatedAgain();
    void destructorJoinsEverything();

private:
    void MakeServer();

    // Shared because the server's callback keeps its own copy, so the procedure lives as long as
    // either holds it.
    std::shared_ptr<TProcedure> m_procedure;
    std::unique_ptr<TTCPServer> m_server;
    quint16 m_port = 0;
    std::mutex m_reportedMutex;
    QStringList m_reported; // guarded by m_reportedMutex
    // Threads of the test itself and of the runtime (a sanitizer's own, say).
    QStringList m_threadIdsAtStart;
};

void tst_TCPServer::initTestCase()
{
    // Raised once before any test opens sockets. The thread list is taken before any server
    // exists, so later counts treat only threads started afterwards as new.
    RaiseFileDescriptorLimit();
#ifdef Q_OS_LINUX
    m_threadIdsAtStart = ThreadIds();
#endif
}

void tst_TCPServer::MakeServer()
{
    // The callback captures the shared procedure. The report lambda appends under m_reportedMutex;
    // closesWithoutAnswer and keepsAnswerSentBeforeFailure compare the lines it collects.
    m_procedure = std::make_shared<TProcedure>();
    m_server = std::make_unique<TTCPServer>(
        [procedure = m_procedure](TConnection& connection, const QString& request) {
            procedure->Execute(connection, request);
        },
        TTCPServer::TAdmit{},
        [this](const QString& line) {
            std::lock_guard lock(m_reportedMutex);
            m_reported << line;
        });
}

void tst_TCPServer::init()
{
    MakeServer();
    // Port 0 lets the system choose a free port; Port() then reports it, so a 0 there means
    // activation failed.
    m_server->Activate(0);
    QVERIFY(m_server->IsActive());
    m_port = m_server->Port();
    QVERIFY(m_port != 0);
}

void tst_TCPServer::cleanup()
{
    // Whatever a test left blocked must not hold up the destruction.
    if (m_procedure)
        m_procedure->Release();
    // The server is destroyed before the procedure it calls and before m_reported is cleared, so
    // no callback can still write to either.
    m_server.reset();
    m_procedure.reset();
    m_reported.clear();
}

void tst_TCPServer::answersOneRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("text");

    // Each row pairs the bytes sent with the text the procedure must receive, decoded as UTF-8 up
    // to the first NUL.
    QTest::newRow("ascii") << "<Request type=\"ReadCard\"/>\0"_ba
                           << u"<Request type=\"ReadCard\"/>"_s;
    QTest::newRow("chinese") << "<Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>\0"_ba
                             << u"<Name>张三</Name>"_s;
    QTest::newRow("four-byte character")
        << "<Name>\xF0\xA0\x80\x80</Name>\0"_ba << u"<Name>\U00020000</Name>"_s;
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF<a/>\0"_ba << u"\uFEFF<a/>"_s;
    QTest::newRow("CR LF kept") << "<a/>\r\n\0"_ba << u"<a/>\r\n"_s;
    QTest::newRow("terminator first") << "\0"_ba << QString();
    // A truncated multibyte sequence does not refuse the request: the procedure is called with
    // empty text and the answer is "[]".
    QTest::newRow("broken UTF-8 gives empty text") << "<a>\xE5\xBC</a>\0"_ba << QString();
}

void tst_TCPServer::answersOneRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, text);

    TClient client(m_port);
    QVERIFY(client.IsConnected());
    QVERIFY(client.Send(request));
    // The answer is the framed text in brackets, after which the server closes the connection.
    QCOMPARE(client.ReadToEnd(), Framed(u'[' + text + u']'));
    QVERIFY(client.Ended());
    QCOMPARE(m_procedure->Requests(), QStringList{text});
    // Polled, because the server may still count the connection briefly after the client has seen
    // the end.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 0, WaitMs);
}

void tst_TCPServer::answersRequestSentInPieces_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("pieceSize");

    QTest::newRow("short request, byte by byte") << "<Request type=\"ReadCard\"/>"_ba << 1;
    // Piece size 16385 sends body and terminator in one go; 16384 sends the body first and the
    // terminator alone afterwards.
    QTest::newRow("longest body in one piece") << QByteArray(16384, 'x') << 16385;
    QTest::newRow("longest body in many pieces") << QByteArray(16384, 'x') << 1000;
    QTest::newRow("longest body, terminator alone") << QByteArray(16384, 'x') << 16384;
}

void tst_TCPServer::answersRequestSentInPieces()
{
    QFETCH(QByteArray, body);
    QFETCH(int, pieceSize);

    TClient client(m_port);
    QVERIFY(client.IsConnected());
    QVERIFY(client.SendInPieces(Terminated(body), pieceSize));
    // The bodies are ASCII, so reading them as Latin-1 gives the same text the server decodes.
    const QString text = QString::fromLatin1(body);
    QCOMPARE(client.ReadToEnd(), Framed(u'[' + text + u']'));
    QVERIFY(client.Ended());
    QCOMPARE(m_procedure->Requests(), QStringList{text});
}

void tst_TCPServer::refusesOversizedRequest_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pieceSize");

    // One byte past the longest body the pieces test accepts.
    const QByteArray tooLong(16385, 'x');
    QTest::newRow("one too long in one piece") << Terminated(tooLong) << 16386;
    QTest::newRow("one too long in many pieces") << Terminated(tooLong) << 1000;
    // Refusal must come from the length alone, before any terminator arrives.
    QTest::newRow("no terminator, past the limit") << tooLong << 16385;
    QTest::newRow("flood") << QByteArray(1 << 20, 'f') << (1 << 20);
}

void tst_TCPServer::refusesOversizedRequest()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, pieceSize);

    TClient client(m_port);
    QVERIFY(client.IsConnected());
    // The server may close while the bytes are still going out; that is the expected outcome.
    client.SendInPieces(bytes, pieceSize);
    // Refused requests get no bytes back, only the end of the stream, and the procedure is never
    // called.
    QCOMPARE(client.ReadToEnd(), QByteArray());
    QVERIFY(client.Ended());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 0, WaitMs);
    QCOMPARE(m_procedure->Requests(), QStringList());
}

void tst_TCPServer::peerClosingEarlyNeverReachesProcedure()
{
    {
        TClient client(m_port);
        QVERIFY(client.IsConnected());
        QVERIFY(client.Send("<Request type=\"ReadCard\">"_ba));
        // Waits until the server has accepted the connection, so closing hits an accepted
        // connection rather than one still in the backlog.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 1, WaitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 0, WaitMs);

    // The listener goes on serving others.
    TClient next(m_port);
    QVERIFY(next.Send("next\0"_ba));
    QCOMPARE(next.ReadToEnd(), Framed(u"[next]"_s));
    QCOMPARE(m_procedure->Requests(), QStringList{u"next"_s});
}

void tst_TCPServer::peerHalfClosingAfterRequestIsAnswered()
{
    TClient client(m_port);
    QVERIFY(client.Send("block\0"_ba));
    // Half-close: the server sees end of input while the answer direction stays open and must
    // still carry the reply.
    client.ShutdownSending();
    QVERIFY(m_procedure->WaitUntilBlocked(1));
    // Time for the listener to see the end of the peer's stream while the request is handled.
    std::this_thread::sleep_for(200ms);
    m_procedure->Release();
    QCOMPARE(client.ReadToEnd(), Framed(u"[block]"_s));
    QVERIFY(client.Ended());
}

void tst_TCPServer::handlesOnlyTheFirstRequest()
{
    TClient client(m_port);
    // A connection carries one request; what follows its terminator, including a complete second
    // request, is dropped when the server closes after the first answer.
    QVERIFY(client.Send("first\0second\0third"_ba));
    QCOMPARE(client.ReadToEnd(), Framed(u"[first]"_s));
    QVERIFY(client.Ended());
    QCOMPARE(m_procedure->Requests(), QStringList{u"first"_s});
}

void tst_TCPServer::closesWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("reported");

    QTest::newRow("procedure returns without answer") << "silent\0"_ba << QStringList();
    // The expected report line joins a fixed prefix with the exception's message; a silent
    // procedure causes no report.
    QTest::newRow("procedure throws")
        << "throw\0"_ba << QStringList{u"request ended without an answer: procedure failed"_s};
}

void tst_TCPServer::closesWithoutAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, reported);

    TClient client(m_port);
    QVERIFY(client.Send(request));
    QCOMPARE(client.ReadToEnd(), QByteArray());
    QVERIFY(client.Ended());
    QCOMPARE(m_procedure->Requests().size(), 1);
    {
        std::lock_guard lock(m_reportedMutex);
        QCOMPARE(m_reported, reported);
    }

    // Nothing escaped: the listener still serves.
    TClient next(m_port);
    QVERIFY(next.Send("next\0"_ba));
    QCOMPARE(next.ReadToEnd(), Framed(u"[next]"_s));
}

void tst_TCPServer::keepsAnswerSentBeforeFailure()
{
    TClient client(m_port);
    QVERIFY(client.Send("answer+throw\0"_ba));
    // An answer already sent before the exception still arrives whole, and the exception is
    // reported as well.
    QCOMPARE(client.ReadToEnd(), Framed(u"[answered]"_s));
    QVERIFY(client.Ended());
    std::lock_guard lock(m_reportedMutex);
    QCOMPARE(m_reported, QStringList{u"request ended without an answer: after the answer"_s});
}

void tst_TCPServer::answerLargerThanSocketBufferArrivesWhole()
{
    // Far beyond what the socket takes at once: the rest must wait for the peer to read.
    constexpr int Length = 16 * 1024 * 1024;
    TClient client(m_port);
    QVERIFY(client.Send(Terminated("big:" + QByteArray::number(Length))));
    // Polls until the procedure has the request, then pauses so that the server's send meets full
    // buffers before the client reads anything.
    QTRY_VERIFY_WITH_TIMEOUT(m_procedure->Requests().size() == 1, WaitMs);
    std::this_thread::sleep_for(200ms);
    const QByteArray received = client.ReadToEnd();
    QVERIFY(client.Ended());
    // Length characters plus the one byte Framed adds.
    QCOMPARE(received.size(), Length + 1);
    QCOMPARE(received, Framed(QString(Length, u'x')));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 0, WaitMs);
}

void tst_TCPServer::peerResetWhileHandledLosesOnlyItsAnswer()
{
    TClient gone(m_port);
    QVERIFY(gone.Send(Terminated("block")));
    QVERIFY(m_procedure->WaitUntilBlocked(1));
    // Resets the connection whose procedure is still blocked, so its answer will later have
    // nowhere to go.
    gone.Reset();

    TClient other(m_port);
    QVERIFY(other.Send(Terminated("other")));
    QCOMPARE(other.ReadToEnd(), Framed(u"[other]"_s));

    m_procedure->Release();
    // After release, the failed answer must not leave the connection counted, and the listener
    // must still serve new callers.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 0, WaitMs);
    TClient after(m_port);
    QVERIFY(after.Send(Terminated("after")));
    QCOMPARE(after.ReadToEnd(), Framed(u"[after]"_s));
}

void tst_TCPServer::reportsPortInUse()
{
    TTCPServer second([](TConnection&, const QString&) {});
    try {
        // Port in use by the first server; Activate is expected to throw and leave the second
        // server inactive with Port() at 0.
        second.Activate(m_port);
        QFAIL("Activate on a port in use did not fail");
    } catch (const DoorlockError& error) {
        QCOMPARE(error.message(), u"Could not bind socket. Address and port are already in use."_s);
    }
    QVERIFY(!second.IsActive());
    QCOMPARE(second.Port(), quint16(0));

    // The first listener is untouched.
    TClient client(m_port);
    QVERIFY(client.Send("still here\0"_ba));
    QCOMPARE(client.ReadToEnd(), Framed(u"[still here]"_s));
}

void tst_TCPServer::answersManyConcurrentConnections()
{
    constexpr int Count = 200;
    std::vector<std::unique_ptr<TClient>> clients;
    // Throttled opening; all 200 requests are sent before any answer is read, so all connections
    // are open together.
    QVERIFY(OpenConnections(clients, Count, *m_server, m_port));
    for (int i = 0; i < Count; ++i)
        QVERIFY(clients[i]->Send(Terminated(QByteArray::number(i))));
    for (int i = 0; i < Count; ++i) {
        // Each answer must carry its own index, so answers never cross between connections.
        QCOMPARE(clients[i]->ReadToEnd(), Framed(u'[' + QString::number(i) + u']'));
        QVERIFY(clients[i]->Ended());
    }
    QCOMPARE(m_procedure->Requests().size(), Count);
}

void tst_TCPServer::slowProceduresDoNotDelayOthers_data()
{
    QTest::addColumn<int>("slowCount");
    QTest::newRow("one") << 1;
    // One serving thread is left for the others.
    QTest::newRow("all serving threads but one") << TTCPServer::ServingThreadCount - 1;
}

void tst_TCPServer::slowProceduresDoNotDelayOthers()
{
    QFETCH(int, slowCount);
    std::vector<std::unique_ptr<TClient>> slow;
    for (int i = 0; i < slowCount; ++i) {
        // Each slow client waits until its request has blocked before the next connects, so
        // exactly slowCount serving threads are held when "other" arrives.
        slow.push_back(std::make_unique<TClient>(m_port));
        QVERIFY(slow.back()->Send("block\0"_ba));
        QVERIFY(m_procedure->WaitUntilBlocked(i + 1));
    }

    TClient other(m_port);
    QVERIFY(other.Send("other\0"_ba));
    QCOMPARE(other.ReadToEnd(), Framed(u"[other]"_s));

    m_procedure->Release();
    // After release, every blocked request still gets its own answer.
    for (const auto& client : slow)
        QCOMPARE(client->ReadToEnd(), Framed(u"[block]"_s));
}

void tst_TCPServer::callerWaitingBeforeSlowRequestIsNotHeldUp()
{
    // Accepted before the slow request arrives, and still waiting for its own while it is served.
    TClient waiting(m_port);
    // The waiting caller is accepted before the slow request holds a thread, and only sends
    // afterwards.
    QTRY_COMPARE(m_server->ConnectionCount(), 1);
    TClient slow(m_port);
    QVERIFY(slow.Send("block\0"_ba));
    QVERIFY(m_procedure->WaitUntilBlocked(1));

    QVERIFY(waiting.Send("waiting\0"_ba));
    QCOMPARE(waiting.ReadToEnd(), Framed(u"[waiting]"_s));

    m_procedure->Release();
    QCOMPARE(slow.ReadToEnd(), Framed(u"[block]"_s));
}

void tst_TCPServer::idleListenerWakesNoThread()
{
#ifndef Q_OS_LINUX
    QSKIP("Counts the threads' context switches in /proc");
#else
    // After a burst of requests the listener's threads settle; none wakes by itself while
    // nobody calls (an idle desk should not use its CPU).
    for (int i = 0; i < 20; ++i) {
        TClient client(m_port);
        QVERIFY(client.Send("burst\0"_ba));
        QCOMPARE(client.ReadToEnd(), Framed(u"[burst]"_s));
    }
    // Samples the switch counts of threads started since initTestCase every 300 ms and stops once
    // two consecutive samples match; the QVERIFY2 fails the test if they are still changing after
    // WaitMs.
    long long switches = NewThreadsSwitches(m_threadIdsAtStart);
    for (auto waited = 0ms;; waited += 300ms) {
        QVERIFY2(waited < std::chrono::milliseconds(WaitMs), "a thread keeps waking up");
        std::this_thread::sleep_for(300ms);
        const long long now = NewThreadsSwitches(m_threadIdsAtStart);
        if (now == switches)
            break;
        switches = now;
    }
#endif
}

void tst_TCPServer::idleConnectionsDoNotBlockOthers()
{
    constexpr int IdleCount = 2000;
    // Each idle connection holds a descriptor on both ends here.
    if (RaiseFileDescriptorLimit() < 2 * IdleCount + 200)
        QSKIP("The descriptor limit is too low for this many connections");

    std::vector<std::unique_ptr<TClient>> idle;
    QVERIFY(OpenConnections(idle, IdleCount, *m_server, m_port));
    // Half of them have begun a request and then gone quiet.
    for (int i = 0; i < IdleCount; i += 2)
        QVERIFY(idle[i]->Send("<Request type="_ba));
    // Waits until all 2000 are counted, so the busy request arrives while every idle connection is
    // held.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), IdleCount, WaitMs);

    TClient busy(m_port);
    QVERIFY(busy.Send("busy\0"_ba));
    QCOMPARE(busy.ReadToEnd(), Framed(u"[busy]"_s));
    QVERIFY(busy.Ended());

    // An instant check that the idle connections are still open before deactivation.
    QVERIFY(idle.front()->StaysOpenFor(0));
    m_server->Deactivate();
    // Compared at once rather than polled: Deactivate itself must leave no connection counted.
    QCOMPARE(m_server->ConnectionCount(), 0);
    for (const auto& client : idle) {
        QCOMPARE(client->ReadToEnd(), QByteArray());
        QVERIFY(client->Ended());
    }
}

void tst_TCPServer::keepsAcceptingAfterRunningOutOfDescriptors()
{
    // The client's socket exists before the descriptors run out; connecting needs no new one,
    // but the listener needs one to accept it.
    TClient probe;
    // The socket exists before exhaustion, so connecting later needs no new descriptor.
    QVERIFY(probe.Descriptor() >= 0);
    TDescriptorsTaken exhausted(probe.Descriptor());
    QVERIFY(exhausted.Taken());

    // The kernel completes the handshake into the backlog even though the server cannot accept
    // yet.
    const bool connected = probe.Connect(m_port);
    // Give the listener time to fail accepting it.
    std::this_thread::sleep_for(300ms);
    const int acceptedWhileExhausted = m_server->ConnectionCount();

    // Both values were captured earlier, so no check runs while the process cannot open
    // descriptors.
    QVERIFY(exhausted.Release());
    QVERIFY(connected);
    QCOMPARE(acceptedWhileExhausted, 0);

    QVERIFY(probe.Send("after\0"_ba));
    // After release, the connection that waited in the backlog is accepted and answered, so the
    // listener kept trying instead of stopping.
    QCOMPARE(probe.ReadToEnd(), Framed(u"[after]"_s));
    QVERIFY(probe.Ended());
}

void tst_TCPServer::longestSilentConnectionMakesRoomForNewCaller_data()
{
    QTest::addColumn<int>("servedBetween");
    QTest::newRow("at once") << 0;
    // Three served requests in between must not change which open connection counts as silent
    // longest.
    QTest::newRow("after requests were served") << 3;
}

void tst_TCPServer::longestSilentConnectionMakesRoomForNewCaller()
{
    QFETCH(int, servedBetween);
    // The first caller has sent part of a request since the second connected: the second has
    // been silent longest.
    TClient talking(m_port);
    TClient silent(m_port);
    QTRY_COMPARE(m_server->ConnectionCount(), 2);
    // The talking client has now sent part of a request, so the silent client is the one idle
    // since connecting.
    QVERIFY(talking.Send("par"_ba));
    std::this_thread::sleep_for(200ms); // for the listener to read it
    for (int i = 0; i < servedBetween; ++i) {
        TClient caller(m_port);
        QVERIFY(caller.Send("served\0"_ba));
        QCOMPARE(caller.ReadToEnd(), Framed(u"[served]"_s));
    }

    TClient probe;
    QVERIFY(probe.Descriptor() >= 0);
    TDescriptorsTaken exhausted(probe.Descriptor());
    QVERIFY(exhausted.Taken());

    // Send is tried only after a successful connect; under exhaustion the server must close a
    // connection to accept this one.
    const bool connected = probe.Connect(m_port) && probe.Send("after\0"_ba);
    const QByteArray answer = probe.ReadToEnd();
    // Waits up to WaitMs / 10 = 3000 ms; the silent connection must be closed with nothing sent.
    const QByteArray silentSaw = silent.ReadToEnd(WaitMs / 10);
    const bool silentClosed = silent.Ended();

    // Results were captured first, so no check runs while descriptors are exhausted.
    QVERIFY(exhausted.Release());
    QVERIFY(connected);
    QCOMPARE(answer, Framed(u"[after]"_s));
    QVERIFY(silentClosed);
    QCOMPARE(silentSaw, QByteArray());
    QVERIFY(talking.Send("t\0"_ba));
    // The earlier "par" was kept, so completing it yields the request "part".
    QCOMPARE(talking.ReadToEnd(), Framed(u"[part]"_s));
}

void tst_TCPServer::refusedPeerIsClosedAndLoggedOncePerMinute()
{
    // The clock counts days, as the 86400 seconds per day used below shows.
    TFixedClock clock(45000.5);
    std::mutex mutex;
    QStringList logged;
    TPeerAdmission admission(TAllowedHosts::Parse(u"10.0.0.0/8, ::1"_s), clock,
                             [&](const QString& line) {
                                 std::lock_guard lock(mutex);
                                 logged.append(line);
                             });
    auto procedure = std::make_shared<TProcedure>();
    TTCPServer server(
        [procedure](TConnection& connection, const QString& request) {
            procedure->Execute(connection, request);
        },
        [&admission](const QHostAddress& peer) { return admission.Admit(peer); });
    server.Activate(0);

    const auto knock = [&] {
        TClient client(server.Port());
        client.Send("refused\0"_ba); // may already fail: the listener closes at once
        // A refusal counts when nothing arrives and the stream ends.
        return client.ReadToEnd().isEmpty() && client.Ended();
    };
    QVERIFY(knock());
    QVERIFY(knock());
    // 59 s after the first refusal: still within the minute, so no second log line.
    clock.Set(45000.5 + 59.0 / 86400);
    QVERIFY(knock());
    const auto loggedLines = [&] {
        std::lock_guard lock(mutex);
        return logged;
    };
    QCOMPARE(loggedLines().size(), 1);
    QVERIFY(loggedLines().at(0).contains(u"127.0.0.1"_s));
    // 61 s after the first refusal: past the minute, so this refusal is logged again.
    clock.Set(45000.5 + 61.0 / 86400);
    QVERIFY(knock());
    QCOMPARE(loggedLines().size(), 2);
    QCOMPARE(procedure->Requests(), QStringList());
    QTRY_COMPARE(server.ConnectionCount(), 0);
}

void tst_TCPServer::deactivateClosesWaitingConnectionsAtOnce()
{
    TClient silent(m_port);
    TClient partial(m_port);
    QVERIFY(partial.Send("<Request type=\"IssueCard\">"_ba));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 2, WaitMs);

    // Deactivate closes both connections, the one that sent nothing and the one holding a partial
    // request, without calling the procedure.
    m_server->Deactivate(); // must not throw
    QVERIFY(!m_server->IsActive());
    QCOMPARE(m_server->Port(), quint16(0));
    QCOMPARE(m_server->ConnectionCount(), 0);

    QCOMPARE(silent.ReadToEnd(), QByteArray());
    QVERIFY(silent.Ended());
    QCOMPARE(partial.ReadToEnd(), QByteArray());
    QVERIFY(partial.Ended());
    // A fresh connection is refused, showing the listening socket is closed.
    QVERIFY(!TClient(m_port).IsConnected());
    QCOMPARE(m_procedure->Requests(), QStringList());
}

void tst_TCPServer::deactivateLetsRunningRequestFinish()
{
    TClient running(m_port);
    QVERIFY(running.Send("block\0"_ba));
    QVERIFY(m_procedure->WaitUntilBlocked(1));
    TClient waiting(m_port);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 2, WaitMs);

    // Released only once deactivation has begun, i.e. the listener is gone.
    std::thread releaser([port = m_port, procedure = m_procedure] {
        WaitUntilRefused(port);
        procedure->Release();
    });
    m_server->Deactivate(); // must not throw
    releaser.join();

    QCOMPARE(m_server->ConnectionCount(), 0);
    // The running request finishes and is answered, while the connection that sent nothing is
    // closed without an answer.
    QCOMPARE(running.ReadToEnd(), Framed(u"[block]"_s));
    QVERIFY(running.Ended());
    QCOMPARE(waiting.ReadToEnd(), QByteArray());
    QVERIFY(waiting.Ended());
}

void tst_TCPServer::deactivateTimesOutOnEndlessProcedure()
{
    TClient running(m_port);
    QVERIFY(running.Send("block\0"_ba));
    QVERIFY(m_procedure->WaitUntilBlocked(1));

    // The procedure is never released here, so Deactivate must give up and throw.
    try {
        m_server->Deactivate();
        QFAIL("Deactivate did not time out");
    } catch (const DoorlockError& error) {
        QCOMPARE(error.message(), u"Terminate Thread Timeout"_s);
    }
    QVERIFY(!m_server->IsActive());
    QVERIFY(!TClient(m_port).IsConnected());
    // The running connection is still counted after the timeout and is served once its procedure
    // returns.
    QCOMPARE(m_server->ConnectionCount(), 1);

    // The connection still gets its answer once the procedure is done.
    m_procedure->Release();
    QCOMPARE(running.ReadToEnd(), Framed(u"[block]"_s));
    QVERIFY(running.Ended());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 0, WaitMs);
}

void tst_TCPServer::canBeActivatedAgain()
{
    m_server->Deactivate();
    // The port may differ from the first activation, so it is read again.
    m_server->Activate(0);
    QVERIFY(m_server->IsActive());
    TClient client(m_server->Port());
    QVERIFY(client.Send("again\0"_ba));
    QCOMPARE(client.ReadToEnd(), Framed(u"[again]"_s));
}

void tst_TCPServer::destructorJoinsEverything()
{
    // Destroys the server from init before MakeServer creates another, so the two never exist at
    // once.
    m_server.reset();
    MakeServer();
    m_server->Activate(0);
    const quint16 port = m_server->Port();

    TClient idle(port);
    TClient running(port);
    QVERIFY(running.Send("block\0"_ba));
    QVERIFY(m_procedure->WaitUntilBlocked(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ConnectionCount(), 2, WaitMs);

    std::thread releaser([port, procedure = m_procedure] {
        WaitUntilRefused(port);
        procedure->Release();
    });
    // Destruction, not Deactivate, must finish the running request and close the idle connection.
    m_server.reset();
    releaser.join();

    QCOMPARE(running.ReadToEnd(), Framed(u"[block]"_s));
    QVERIFY(running.Ended());
    QCOMPARE(idle.ReadToEnd(), QByteArray());
    QVERIFY(idle.Ended());
#ifdef Q_OS_LINUX
    // A finished QThread may take a moment to leave the process after wait() returns.
    QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), int(m_threadIdsAtStart.size()), WaitMs);
#endif
}

QTEST_GUILESS_MAIN(tst_TCPServer)
#include "tst_tcpserver.moc"
