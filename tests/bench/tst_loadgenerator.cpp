/*
 * Exercises the bench load tools against real loopback sockets: option parsing, the loopback-only
 * host rule, latency percentiles, answer judging, and whole runs of TLoadRunner, TIdleConnections
 * and ReadinessProbe. Runs that need answers use TRunningServer, a TReferenceServer on a free port
 * with its own thread. Runs that must be refused or go unanswered use BoundPort sockets, and
 * Arrival reads what one caller left on such a listener. Plan sets a long duration, so each run
 * ends on its request count.
 */
#include "DoorRequests.h"
#include "FileDescriptor.h"
#include "IdleConnections.h"
#include "LatencySummary.h"
#include "LoadOptions.h"
#include "LoadRunner.h"
#include "LoopbackAddress.h"
#include "ReadinessProbe.h"
#include "ReferenceServer.h"

#include <QtTest>

#include <arpa/inet.h>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

// Lets a list of request texts be a QTest column.
Q_DECLARE_METATYPE(std::vector<std::string>)

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace std::chrono_literals;

// The reference server on its own thread for the length of a test.
class TRunningServer
{
public:
    // Port 0 lets the server take a free port, and Address reads it back through Port.
    TRunningServer() : m_server(0, TReferenceServer::DefaultAnswer())
    {
        // Run occupies the thread until Stop is called from outside.
        m_thread = std::thread([this] { m_server.Run(); });
    }
    ~TRunningServer() { Stop(); }

    // Stop can be called repeatedly: only a joinable thread is stopped and joined, so the
    // destructor after an explicit Stop does nothing.
    void Stop()
    {
        if (m_thread.joinable()) {
            m_server.Stop();
            m_thread.join();
        }
    }
    TReferenceServer& Server() { return m_server; }
    sockaddr_in Address() const { return LoopbackAddress::Resolve("127.0.0.1", m_server.Port()); }

private:
    TReferenceServer m_server;
    std::thread m_thread;
};

// A socket bound to a loopback port: listening (connects succeed, nothing is ever answered)
// or not (connects are refused). Holding it keeps the port from anyone else.
sockaddr_in BoundPort(TFileDescriptor& socket, bool listening)
{
    // Port 0 asks the kernel for a free port, which getsockname then writes back into address.
    socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress::Resolve("127.0.0.1", 0);
    socklen_t length = sizeof address;
    // When not listening, the port is bound but connects to it are refused. When listening,
    // callers queue in a backlog of 64 and are never accepted unless Arrival takes them.
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(socket.Get(), 64) != 0) ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    return address;
}

// What one accepted connection brought until its end: the peer's address and every byte.
struct TArrival
{
    std::string Peer;
    std::string Bytes;
    bool Ended = false;
};

// Blocks in accept for the next queued caller, then reads until the peer closes, an error occurs
// or 30 s pass without data. Ended is true only for an orderly close. A failed accept returns an
// empty arrival.
TArrival Arrival(const TFileDescriptor& listener)
{
    TArrival arrival;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const TFileDescriptor fd(
        ::accept4(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!fd.IsOpen())
        return arrival;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    arrival.Peer = text;
    // A 30 s receive timeout makes a caller that never closes end the read with an error, so Ended
    // stays false and the case fails.
    timeval wait{30, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            arrival.Ended = n == 0;
            return arrival;
        }
        arrival.Bytes.append(buffer, std::size_t(n));
    }
}

// The 120 s duration and 30 s timeout are far beyond what a case needs, so MaxRequests decides
// when the run ends.
TLoadPlan Plan(const sockaddr_in& address, std::vector<std::string> requests, int concurrency,
               std::uint64_t count)
{
    TLoadPlan plan;
    plan.Address = address;
    plan.Requests = std::move(requests);
    plan.Concurrency = concurrency;
    plan.MaxRequests = count;
    plan.Duration = 120s;
    plan.Timeout = 30s;
    return plan;
}

} // namespace

class tst_LoadGenerator : public QObject
{
    Q_OBJECT

private slots:
    void hostsOutsideLoopbackAreRefused_data();
    void hostsOutsideLoopbackAreRefused();
    void commandLine_data();
    void commandLine();
    void percentilesAreNearestRank();
    void answersAreJudgedByTheirResultCode_data();
    void answersAreJudgedByTheirResultCode();
    void roundTripsAreAllAnsweredAtEveryConcurrency_data();
    void roundTripsAreAllAnsweredAtEveryConcurrency();
    void theBodyLimitOfTheProtocolHolds_data();
    void theBodyLimitOfTheProtocolHolds();
    void refusedConnectsAreCountedAsErrors();
    void aServerThatNeverAnswersTimesOut();
    void leavingCallersSendTheWholeRequestThenClose();
    void callersConnectFromTheSourceAddress_data();
    void callersConnectFromTheSourceAddress();
    void idleConnectionsStayOpenWhileRoundTripsGoOn();
    void probeReportsTheFirstAnswer();
    void probeGivesUpWhenNothingListens();
};

void tst_LoadGenerator::hostsOutsideLoopbackAreRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the loopback address") << u"127.0.0.1"_s << true;
    QTest::newRow("another address of 127/8") << u"127.45.6.7"_s << true;
    QTest::newRow("localhost") << u"localhost"_s << true;
    QTest::newRow("a private network address") << u"10.0.0.1"_s << false;
    QTest::newRow("a public address") << u"8.8.8.8"_s << false;
    QTest::newRow("the wildcard address") << u"0.0.0.0"_s << false;
    QTest::newRow("just past 127/8") << u"128.0.0.1"_s << false;
    QTest::newRow("a host name") << u"example.com"_s << false;
    // 256 is out of range for an IPv4 octet, so the host is refused even though it begins with
    // 127.
    QTest::newRow("an address out of range") << u"127.0.0.256"_s << false;
    // Refused because the interface listens only on IPv4, so an IPv6 loopback caller could not
    // reach it.
    QTest::newRow("IPv6 loopback (the interface listens on IPv4)") << u"::1"_s << false;
    QTest::newRow("empty") << u""_s << false;
}

void tst_LoadGenerator::hostsOutsideLoopbackAreRefused()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    bool resolved = false;
    try {
        // A refused host throws std::invalid_argument, which leaves resolved false. The port is
        // stored in network order, so ntohs must give back 8886.
        const sockaddr_in address = LoopbackAddress::Resolve(host.toStdString(), 8886);
        resolved = true;
        QCOMPARE(ntohs(address.sin_port), 8886);
    } catch (const std::invalid_argument&) {
    }
    QCOMPARE(resolved, accepted);
}

void tst_LoadGenerator::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The error column holds a substring the exception message must contain.
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("a port is all it needs") << QStringList{u"--port"_s, u"8886"_s} << u""_s;
    QTest::newRow("values after '='")
        << QStringList{u"--port=8886"_s, u"--concurrency=64"_s, u"--duration=2.5"_s} << u""_s;
    QTest::newRow("paced idle connections")
        << QStringList{u"--port"_s, u"1"_s, u"--idle"_s, u"100"_s, u"--idle-rate"_s, u"500"_s}
        << u""_s;
    QTest::newRow("hold mode") << QStringList{u"--port"_s, u"1"_s,      u"--idle"_s,
                                              u"10000"_s,  u"--hold"_s, u"60"_s}
                               << u""_s;
    QTest::newRow("callers that leave at once, from another address")
        << QStringList{u"--port"_s, u"1"_s, u"--leave"_s, u"--source"_s, u"127.0.0.2"_s} << u""_s;
    // Rejected because --leave cannot be combined with --probe.
    QTest::newRow("leaving while probing")
        << QStringList{u"--port"_s, u"1"_s, u"--probe"_s, u"--leave"_s} << u"--leave goes"_s;
    QTest::newRow("free port needs no port") << QStringList{u"--free-port"_s} << u""_s;
    QTest::newRow("no port") << QStringList{u"--concurrency"_s, u"8"_s} << u"--port is required"_s;
    QTest::newRow("port out of range")
        << QStringList{u"--port"_s, u"65536"_s} << u"--port must lie"_s;
    QTest::newRow("no concurrency") << QStringList{u"--port"_s, u"1"_s, u"--concurrency"_s, u"0"_s}
                                    << u"--concurrency must lie"_s;
    QTest::newRow("requests beyond the bound")
        << QStringList{u"--port"_s, u"1"_s, u"--requests"_s, u"100000001"_s}
        << u"--requests must lie"_s;
    QTest::newRow("an hour at most")
        << QStringList{u"--port"_s, u"1"_s, u"--duration"_s, u"3601"_s} << u"--duration must lie"_s;
    QTest::newRow("not a number") << QStringList{u"--port"_s, u"1"_s, u"--requests"_s, u"10k"_s}
                                  << u"--requests needs a number"_s;
    QTest::newRow("hold without idle connections")
        << QStringList{u"--port"_s, u"1"_s, u"--hold"_s, u"5"_s} << u"--hold needs --idle"_s;
    // Rejected because --threads asks for more threads than --concurrency opens connections.
    QTest::newRow("more threads than connections")
        << QStringList{u"--port"_s, u"1"_s, u"--threads"_s, u"4"_s, u"--concurrency"_s, u"2"_s}
        << u"--threads"_s;
    QTest::newRow("a value missing at the end")
        << QStringList{u"--port"_s} << u"--port needs a value"_s;
    QTest::newRow("unknown option")
        << QStringList{u"--port"_s, u"1"_s, u"--fast"_s} << u"unknown option"_s;
}

void tst_LoadGenerator::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    std::vector<std::string> list;
    for (const QString& argument : arguments)
        list.push_back(argument.toStdString());
    try {
        TLoadOptions::Parse(list);
        QVERIFY2(error.isEmpty(), "accepted, expected an error");
    } catch (const std::invalid_argument& e) {
        // An accepted row must expect no error, and a rejected one must expect a substring of the
        // message. The message is printed on failure.
        QVERIFY2(!error.isEmpty() && QString::fromStdString(e.what()).contains(error), e.what());
    }
}

void tst_LoadGenerator::percentilesAreNearestRank()
{
    std::vector<std::uint64_t> samples;
    // The values are pushed in descending order so Of has to sort them itself. The unsigned loop
    // ends when i reaches 0 and i >= 1 fails.
    for (std::uint64_t i = 200; i >= 1; --i)
        samples.push_back(i); // 1..200, unsorted
    const TLatencySummary summary = TLatencySummary::Of(samples);
    QCOMPARE(summary.Count, 200u);
    // Nearest rank for p on 200 samples is ceil(p / 100 × 200). p50 gives rank 100, the value 100,
    // and p99 gives rank 198, the value 198. The mean is (1 + 200) / 2 = 100.5.
    QCOMPARE(summary.P50Us, 100u);
    QCOMPARE(summary.P99Us, 198u);
    QCOMPARE(summary.MaxUs, 200u);
    QCOMPARE(summary.MeanUs, 100.5);

    // With one sample, every percentile is that sample. With none, the summary holds zeros.
    QCOMPARE(TLatencySummary::Of({7}).P99Us, 7u);
    QCOMPARE(TLatencySummary::Of({}).P50Us, 0u);
}

void tst_LoadGenerator::answersAreJudgedByTheirResultCode_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("success");
    QTest::newRow("the reference answer")
        << QString::fromStdString(TReferenceServer::DefaultAnswer()) << true;
    QTest::newRow("a failed read") << u"<DoorResponse><RequestID></RequestID><ResultCode>500"
                                      u"</ResultCode></DoorResponse>"_s
                                   << false;
    // The result code must equal 200 exactly; a code that merely starts with 200 fails.
    QTest::newRow("a code that only begins with 200")
        << u"<DoorResponse><ResultCode>2001</ResultCode></DoorResponse>"_s << false;
    QTest::newRow("no result code") << u"<DoorResponse></DoorResponse>"_s << false;
    QTest::newRow("empty") << u""_s << false;
}

void tst_LoadGenerator::answersAreJudgedByTheirResultCode()
{
    QFETCH(QString, answer);
    QFETCH(bool, success);
    QCOMPARE(TLoadRunner::IsSuccessAnswer(answer.toStdString()), success);
}

void tst_LoadGenerator::roundTripsAreAllAnsweredAtEveryConcurrency_data()
{
    QTest::addColumn<int>("concurrency");
    QTest::addColumn<std::vector<std::string>>("requests");
    // Each row pairs a concurrency with the requests cycled through, as the row names describe.
    QTest::newRow("one at a time, ReadCard") << 1 << DoorRequests::ForType("ReadCard", 1);
    QTest::newRow("8 at once, IssueCard for 8 rooms") << 8 << DoorRequests::ForType("IssueCard", 8);
    QTest::newRow("64 at once, EraseCard") << 64 << DoorRequests::ForType("EraseCard", 1);
}

void tst_LoadGenerator::roundTripsAreAllAnsweredAtEveryConcurrency()
{
    QFETCH(int, concurrency);
    QFETCH(std::vector<std::string>, requests);
    TRunningServer running;
    // Each run makes 300 requests. Every one must be started, answered, judged a success and
    // timed.
    const TLoadResult result =
        TLoadRunner(Plan(running.Address(), requests, concurrency, 300)).Run();
    QCOMPARE(result.Started, 300u);
    QCOMPARE(result.Answered, 300u);
    QCOMPARE(result.Ok, 300u);
    QCOMPARE(result.Errors(), 0u);
    QCOMPARE(result.LatenciesUs.size(), 300u);
    // Stopping the server first means its counters are final before they are read.
    running.Stop();
    QCOMPARE(running.Server().Answered(), 300u);
    QCOMPARE(running.Server().Dropped(), 0u);
}

void tst_LoadGenerator::theBodyLimitOfTheProtocolHolds_data()
{
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<bool>("answered");
    QTest::newRow("an empty body") << 0 << true;
    // 16384 bytes is TWireFormat::MaxRequestBytes. One byte more and the server drops the request
    // unanswered, which counts as NoAnswer rather than as a time-out, refusal or other error.
    QTest::newRow("16384 bytes, the longest body") << 16384 << true;
    QTest::newRow("16385 bytes") << 16385 << false;
    QTest::newRow("far too long") << 200000 << false;
}

void tst_LoadGenerator::theBodyLimitOfTheProtocolHolds()
{
    QFETCH(int, bodyBytes);
    QFETCH(bool, answered);
    TRunningServer running;
    const std::string body(std::size_t(bodyBytes), 'x');
    // Four requests over two connections, each carrying a body of bodyBytes 'x' characters.
    const TLoadResult result = TLoadRunner(Plan(running.Address(), {body}, 2, 4)).Run();
    QCOMPARE(result.Answered, answered ? 4u : 0u);
    QCOMPARE(result.NoAnswer, answered ? 0u : 4u);
    QCOMPARE(result.TimedOut + result.Refused + result.OtherErrors, 0u);
}

void tst_LoadGenerator::refusedConnectsAreCountedAsErrors()
{
    TFileDescriptor closedPort;
    const sockaddr_in address = BoundPort(closedPort, false);
    const TLoadResult result = TLoadRunner(Plan(address, {DoorRequests::ReadCard()}, 4, 20)).Run();
    QCOMPARE(result.Started, 20u);
    // Each of the 20 requests meets a refused connect, so none gets a latency sample.
    QCOMPARE(result.Refused, 20u);
    QCOMPARE(result.Answered, 0u);
    QVERIFY(result.LatenciesUs.empty());
}

void tst_LoadGenerator::aServerThatNeverAnswersTimesOut()
{
    TFileDescriptor silent;
    TLoadPlan plan = Plan(BoundPort(silent, true), {DoorRequests::ReadCard()}, 3, 3);
    // A 200 ms timeout keeps the case short. Three callers each wait for an answer that never
    // comes.
    plan.Timeout = 200ms;
    const TLoadResult result = TLoadRunner(plan).Run();
    QCOMPARE(result.TimedOut, 3u);
    QCOMPARE(result.Answered, 0u);
}

void tst_LoadGenerator::leavingCallersSendTheWholeRequestThenClose()
{
    // A server that never answers: the run still ends, once every request has gone out.
    TFileDescriptor silent;
    TLoadPlan plan = Plan(BoundPort(silent, true), {DoorRequests::IssueCard(0)}, 3, 5);
    // With LeaveAfterSend the run counts each caller as Left once its request is out, without
    // waiting for an answer.
    plan.LeaveAfterSend = true;
    const TLoadResult result = TLoadRunner(plan).Run();
    QCOMPARE(result.Left, 5u);
    QCOMPARE(result.Answered, 0u);
    QCOMPARE(result.Errors(), 0u);
    for (int i = 0; i < 5; ++i) {
        const TArrival arrival = Arrival(silent);
        // Each of the 5 queued callers must have sent the whole request followed by its NUL
        // terminator, and then closed.
        QCOMPARE(arrival.Bytes, DoorRequests::IssueCard(0) + '\0');
        QVERIFY(arrival.Ended);
    }
}

void tst_LoadGenerator::callersConnectFromTheSourceAddress_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("the usual address") << u"127.0.0.1"_s;
    QTest::newRow("another address of 127/8") << u"127.0.1.7"_s;
}

void tst_LoadGenerator::callersConnectFromTheSourceAddress()
{
    QFETCH(QString, source);
    TFileDescriptor silent;
    TLoadPlan plan = Plan(BoundPort(silent, true), {DoorRequests::ReadCard()}, 2, 2);
    // Port 0 leaves the source port to the kernel; only the source address is fixed.
    plan.Source = LoopbackAddress::Resolve(source.toStdString(), 0);
    plan.LeaveAfterSend = true;
    QCOMPARE(TLoadRunner(plan).Run().Left, 2u);
    // The peer address the listener sees must be the chosen source.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(Arrival(silent).Peer, source.toStdString());
}

void tst_LoadGenerator::idleConnectionsStayOpenWhileRoundTripsGoOn()
{
    TRunningServer running;
    TIdleConnections idle;
    // Opens 200 held connections to the reference server, and all of them must be held with no
    // failures.
    idle.Open(running.Address(), 200, 30s, 16);
    QCOMPARE(idle.Held(), 200u);
    QCOMPARE(idle.Failed(), 0u);

    // Paced connects end the same way, only later.
    idle.Open(running.Address(), 50, 30s, 16, 5000);
    QCOMPARE(idle.Held(), 250u);

    const TLoadResult result =
        TLoadRunner(Plan(running.Address(), {DoorRequests::ReadCard()}, 4, 100)).Run();
    QCOMPARE(result.Answered, 100u);
    // The round trips must not make the server close any of the silent connections.
    QCOMPARE(idle.ClosedByPeer(), 0u);

    // Stopping the server closes every connection it holds, the silent ones included.
    running.Stop();
    QCOMPARE(running.Server().Answered(), 100u);
    // Dropped counts the 250 connections that were closed without ever sending a request.
    QCOMPARE(running.Server().Dropped(), 250u);
    QCOMPARE(idle.ClosedByPeer(), 250u);
}

void tst_LoadGenerator::probeReportsTheFirstAnswer()
{
    TRunningServer running;
    const auto readiness =
        ReadinessProbe::WaitForAnswer(running.Address(), DoorRequests::ReadCard(), 30s);
    QVERIFY(readiness.has_value());
    QVERIFY(readiness->FirstConnectNs > 0);
    QVERIFY(readiness->FirstAnswerNs >= readiness->FirstConnectNs);
    // The server is already running, so the first attempt is answered.
    QCOMPARE(readiness->Attempts, 1u);
}

void tst_LoadGenerator::probeGivesUpWhenNothingListens()
{
    TFileDescriptor closedPort;
    // Nothing listens on the port, so within 100 ms the probe gives up and returns no value.
    const auto readiness = ReadinessProbe::WaitForAnswer(BoundPort(closedPort, false),
                                                         DoorRequests::ReadCard(), 100ms);
    QVERIFY(!readiness.has_value());
}

QTEST_GUILESS_MAIN(tst_LoadGenerator)
#include "tst_loadgenerator.moc"
