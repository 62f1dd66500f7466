// Load generator for the door-lock protocol: round trips against a server on this machine,
// bounded in requests and time. See bench/README.md.
#include "DescriptorLimit.h"
#include "DoorRequests.h"
#include "FileDescriptor.h"
#include "IdleConnections.h"
#include "LatencySummary.h"
#include "LoadOptions.h"
#include "LoadRunner.h"
#include "LoopbackAddress.h"
#include "ReadinessProbe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// With no request file the built-in requests for the type and room count are used; otherwise the
// whole file, read byte for byte, becomes the one and only request, so an empty file gives a
// single empty request.
std::vector<std::string> RequestsOf(const TLoadOptions& options)
{
    if (options.RequestFile.empty())
        return DoorRequests::ForType(options.Type, options.Rooms);
    std::ifstream file(options.RequestFile, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + options.RequestFile);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return {text};
}

// One plan is built from the options, split into one part per thread, all parts are run together,
// and their results are merged into a single total.
TLoadResult Measure(const TLoadOptions& options, const sockaddr_in& address)
{
    TLoadPlan plan;
    plan.Address = address;
    // A source address is set only when one is asked for, and it is resolved with port 0.
    if (!options.Source.empty())
        plan.Source = LoopbackAddress::Resolve(options.Source, 0);
    plan.LeaveAfterSend = options.LeaveAfterSend;
    plan.Requests = RequestsOf(options);
    plan.MaxRequests = options.Requests;
    // Seconds are truncated to whole milliseconds: 2.5 s becomes 2500 ms and 0.0004 s becomes 0
    // ms.
    plan.Duration =
        std::chrono::milliseconds(static_cast<long long>(options.DurationSeconds * 1000));
    plan.Timeout = std::chrono::milliseconds(options.TimeoutMs);

    // Concurrency and requests are shared out; every part starts at once.
    std::vector<TLoadPlan> parts;
    // Each share is the quotient, and the first threads take one more until the remainder is used
    // up. With concurrency 10 over 4 threads the parts get 3, 3, 2, 2. With 7 requests over 3
    // threads they get 3, 2, 2. A part can get 0 when there are more threads than connections.
    for (int t = 0; t < options.Threads; ++t) {
        TLoadPlan& part = parts.emplace_back(plan);
        part.Concurrency = options.Concurrency / options.Threads +
                           (t < options.Concurrency % options.Threads ? 1 : 0);
        // The comparison adds 1 for the threads below the remainder and 0 for the rest.
        part.MaxRequests = options.Requests / std::uint64_t(options.Threads) +
                           (std::uint64_t(t) < options.Requests % std::uint64_t(options.Threads));
    }
    TLoadResult total;
    for (const TLoadResult& part : TLoadRunner::RunTogether(parts))
        total.Merge(part);
    return total;
}

// Latencies are kept in microseconds and printed as milliseconds in the readable lines. Those
// lines are left out with MachineOnly, but the RESULT line is always printed so that scripts can
// parse it.
void Report(const TLoadOptions& options, const TLoadResult& result, const TIdleConnections& idle)
{
    const TLatencySummary latency = TLatencySummary::Of(result.LatenciesUs);
    // The workload is named by its type, or by the request file when one was given.
    const std::string what = options.RequestFile.empty() ? options.Type : options.RequestFile;
    if (!options.MachineOnly) {
        std::printf("%s against %s:%d, concurrency %d: %llu round trips in %.2f s\n", what.c_str(),
                    options.Host.c_str(), options.Port, options.Concurrency,
                    static_cast<unsigned long long>(result.Started), result.ElapsedSeconds);
        std::printf("  requests/s %.1f   latency p50 %.3f ms   p99 %.3f ms   max %.3f ms\n",
                    result.RequestsPerSecond(), double(latency.P50Us) / 1000.0,
                    double(latency.P99Us) / 1000.0, double(latency.MaxUs) / 1000.0);
        std::printf("  answers %llu (ResultCode 200: %llu, other: %llu)   errors: refused %llu, "
                    "no answer %llu, timed out %llu, other %llu\n",
                    static_cast<unsigned long long>(result.Answered),
                    static_cast<unsigned long long>(result.Ok),
                    static_cast<unsigned long long>(result.Failed),
                    static_cast<unsigned long long>(result.Refused),
                    static_cast<unsigned long long>(result.NoAnswer),
                    static_cast<unsigned long long>(result.TimedOut),
                    static_cast<unsigned long long>(result.OtherErrors));
        if (options.LeaveAfterSend)
            std::printf("  left after sending %llu\n",
                        static_cast<unsigned long long>(result.Left));
        if (options.Idle > 0)
            std::printf("  idle connections held %zu (failed to open %zu, closed by the server "
                        "%zu)\n",
                        idle.Held(), idle.Failed(), idle.ClosedByPeer());
    }
    // An empty label is printed as "-" so that every field stays one token. idle_closed is forced
    // to 0 when no idle connections were asked for, while idle and idle_failed come from idle as
    // they are.
    std::printf("RESULT label=%s requests=%llu answered=%llu ok=%llu failed=%llu errors=%llu "
                "refused=%llu no_answer=%llu timeout=%llu other=%llu elapsed_ms=%.1f rps=%.1f "
                "p50_us=%llu p99_us=%llu max_us=%llu mean_us=%.1f idle=%zu idle_failed=%zu "
                "idle_closed=%zu left=%llu\n",
                options.Label.empty() ? "-" : options.Label.c_str(),
                static_cast<unsigned long long>(result.Started),
                static_cast<unsigned long long>(result.Answered),
                static_cast<unsigned long long>(result.Ok),
                static_cast<unsigned long long>(result.Failed),
                static_cast<unsigned long long>(result.Errors()),
                static_cast<unsigned long long>(result.Refused),
                static_cast<unsigned long long>(result.NoAnswer),
                static_cast<unsigned long long>(result.TimedOut),
                static_cast<unsigned long long>(result.OtherErrors), result.ElapsedSeconds * 1000,
                result.RequestsPerSecond(), static_cast<unsigned long long>(latency.P50Us),
                static_cast<unsigned long long>(latency.P99Us),
                static_cast<unsigned long long>(latency.MaxUs), latency.MeanUs, idle.Held(),
                idle.Failed(), options.Idle > 0 ? idle.ClosedByPeer() : std::size_t(0),
                static_cast<unsigned long long>(result.Left));
}

// Holds the idle connections until the hold time ends or SIGTERM/SIGINT arrives; the slow
// senders among them send a byte at each tick meanwhile.
void Hold(const TLoadOptions& options, TIdleConnections& idle)
{
    // The line is flushed at once so that a script reading standard output sees the hold begin
    // before the wait.
    std::printf("HOLDING %zu failed=%zu\n", idle.Held(), idle.Failed());
    std::fflush(stdout);
    // This is the same set that main blocked in hold mode; sigtimedwait only takes signals that
    // are blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    using namespace std::chrono;
    const auto end =
        steady_clock::now() + duration_cast<nanoseconds>(duration<double>(options.HoldSeconds));
    // With trickling, each wait lasts one TrickleMs tick. Without it, the tick is the whole hold,
    // so the loop waits once.
    const nanoseconds tick = options.Trickle > 0
                                 ? milliseconds(options.TrickleMs)
                                 : duration_cast<nanoseconds>(end - steady_clock::now());
    for (;;) {
        // Each wait is the tick cut down to the time left. For example, a 1 s hold with 300 ms
        // ticks waits 300, 300, 300 and 100 ms, then stops.
        const nanoseconds left =
            std::min(tick, duration_cast<nanoseconds>(end - steady_clock::now()));
        if (left <= nanoseconds::zero())
            break;
        // Nanoseconds are split into seconds and the remainder, so 1,250,000,000 ns becomes {1,
        // 250000000}.
        const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                            static_cast<long>(left.count() % 1'000'000'000)};
        // A signal number means SIGTERM or SIGINT arrived, and the hold ends. EAGAIN means the
        // tick ran out, so the slow senders send. Any other failure loops again without sending.
        const int got = sigtimedwait(&stopSignals, nullptr, &wait);
        if (got >= 0)
            break;
        if (errno == EAGAIN)
            idle.Trickle(static_cast<std::size_t>(options.Trickle));
    }
    std::printf("RELEASED held=%zu closed_by_server=%zu\n", idle.Held(), idle.ClosedByPeer());
}

// Binding to port 0 lets the system pick a port, and getsockname reads back which one it picked.
int FreePort()
{
    // Bound to every address, as the door-lock interface binds, and closed again: no traffic.
    TFileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    // IsOpen is checked first, so errno describes whichever call failed: socket, bind or
    // getsockname.
    if (!fd.IsOpen() ||
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    // Hold mode waits for these with sigtimedwait; block them before any thread starts.
    sigset_t stopSignals;
    // The set is only built here; it is blocked further down, and only in hold mode.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Ignored so that a write to a connection the server has closed fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    TLoadOptions options;
    try {
        // Bad options exit with 2 and the usage text; failures after parsing exit with 1 through
        // the handler below.
        options = TLoadOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "load-generator: %s\n\n%s", error.what(),
                     TLoadOptions::Usage().c_str());
        return 2;
    }

    try {
        // Free-port mode needs no host: it prints the port and exits.
        if (options.Mode == TLoadOptions::TMode::FreePort) {
            std::printf("%d\n", FreePort());
            return 0;
        }
        const sockaddr_in address =
            LoopbackAddress::Resolve(options.Host, static_cast<unsigned short>(options.Port));

        // The probe sends the first request of the workload and retries until an answer comes or
        // the timeout passes. It exits 1 when the server is not ready.
        if (options.Mode == TLoadOptions::TMode::Probe) {
            const auto readiness = ReadinessProbe::WaitForAnswer(
                address, RequestsOf(options).front(), std::chrono::milliseconds(options.TimeoutMs));
            if (!readiness) {
                std::printf("NOT READY within %d ms\n", options.TimeoutMs);
                return 1;
            }
            std::printf("READY connect_ns=%lld answer_ns=%lld attempts=%llu\n",
                        static_cast<long long>(readiness->FirstConnectNs),
                        static_cast<long long>(readiness->FirstAnswerNs),
                        static_cast<unsigned long long>(readiness->Attempts));
            return 0;
        }

        if (options.Mode == TLoadOptions::TMode::Hold)
            pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        TIdleConnections idle;
        if (options.Idle > 0) {
            // The limit is raised as far as allowed, and a margin of 64 plus the concurrency is
            // wanted on top of the idle count. For example, 10000 idle connections at concurrency
            // 100 need 10164 descriptors. A lower limit only draws a warning, and opening goes
            // ahead.
            const std::uint64_t limit = DescriptorLimit::RaiseToHard();
            if (limit < options.Idle + 64 + std::uint64_t(options.Concurrency))
                std::fprintf(stderr,
                             "load-generator: the descriptor limit %llu is too low for %llu idle "
                             "connections; some will fail\n",
                             static_cast<unsigned long long>(limit),
                             static_cast<unsigned long long>(options.Idle));
            idle.Open(address, options.Idle, std::chrono::milliseconds(options.TimeoutMs), 256,
                      options.IdleRate);
        }
        // Hold mode measures nothing: it keeps the idle connections opened above, even when there
        // are none, until the end of the hold.
        if (options.Mode == TLoadOptions::TMode::Hold) {
            Hold(options, idle);
            return 0;
        }
        // A run is refused only when there are neither requests nor idle connections.
        if (options.Requests == 0 && options.Idle == 0) {
            std::fprintf(stderr, "load-generator: nothing to do\n");
            return 2;
        }
        const TLoadResult result = Measure(options, address);
        Report(options, result, idle);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "load-generator: %s\n", error.what());
        return 1;
    }
}
