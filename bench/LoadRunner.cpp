/*
 * Drives round trips against one server address from a single thread. TRun holds Concurrency
 * slots, each a small state machine over one nonblocking TCP socket: connect, send the request
 * with a NUL appended, receive until the answer's NUL, then drain until the server closes. One
 * epoll set reports readiness for all slots. Each ended round trip is recorded, and the same slot
 * starts the next one while the request count and duration allow. The loop stops when no slot is
 * active, and RunTogether runs several plans at once on separate threads.
 */
#include "LoadRunner.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

enum class TSlotState
{
    Idle,
    Connecting,
    Sending,
    Receiving, // until the answer's NUL
    Draining   // answered; waiting for the end of the stream
};

struct TSlot
{
    TFileDescriptor Fd;
    TSlotState State = TSlotState::Idle;
    // Set when the round trip starts, before connect, so latency and the timeout both include
    // connecting.
    Clock::time_point Start;
    // Points into m_frames, which is filled once in the constructor and not resized afterwards, so
    // the pointer stays valid.
    const std::string* Frame = nullptr;
    std::size_t Sent = 0;
    std::string Answer;
};

enum class TFailure
{
    Refused,
    NoAnswer,
    TimedOut,
    Other
};

// One run's mutable state; all slots share one epoll set, keyed by slot index.
class TRun
{
public:
    // Keeps a reference to the plan, so the run must not outlive it; Run keeps it local to one
    // call.
    TRun(const TLoadPlan& plan) : m_plan(plan), m_slots(static_cast<std::size_t>(plan.Concurrency))
    {
        for (const std::string& request : plan.Requests)
            m_frames.push_back(request + '\0');
        m_epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!m_epoll.IsOpen())
            throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }

    TLoadResult Execute()
    {
        // Reserves room for at most 4,194,304 latencies, so a large MaxRequests does not reserve
        // huge memory up front.
        m_result.LatenciesUs.reserve(std::min<std::uint64_t>(m_plan.MaxRequests, 1u << 22));
        m_begin = Clock::now();
        m_end = m_begin + m_plan.Duration;
        m_last = m_begin;
        // A slot that cannot start stays Idle and does not count as active; if none starts, the
        // loop below never runs.
        for (std::size_t i = 0; i < m_slots.size(); ++i)
            Launch(i);

        epoll_event events[128];
        auto nextScan = Clock::now();
        while (m_active > 0) {
            // The 5 ms wait bounds how late the overdue scan runs when no events arrive.
            const int count = ::epoll_wait(m_epoll.Get(), events, 128, 5);
            // On EINTR count is -1, so no event is handled and the loop simply continues.
            if (count < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "epoll_wait");
            for (int i = 0; i < count; ++i)
                Advance(events[i].data.u32);
            const auto now = Clock::now();
            if (now >= nextScan) {
                ExpireOverdue(now);
                nextScan = now + std::chrono::milliseconds(5);
            }
        }
        // Elapsed time ends at the last round trip's end, not when the loop exits.
        m_result.ElapsedSeconds = std::chrono::duration<double>(m_last - m_begin).count();
        return std::move(m_result);
    }

private:
    // Starts the slot's next round trip, if the bounds allow one.
    void Launch(std::size_t index)
    {
        TSlot& slot = m_slots[index];
        // Each failed attempt counts as started and the loop tries again, so a slot stays busy
        // while the bounds allow and goes Idle once MaxRequests or the duration is reached; round
        // trips already in flight still finish or time out.
        while (m_result.Started < m_plan.MaxRequests && Clock::now() < m_end) {
            // Requests rotate by start count: with 8 frames, Started 10 sends frame 2.
            slot.Frame = &m_frames[m_result.Started % m_frames.size()];
            ++m_result.Started;
            slot.Sent = 0;
            slot.Answer.clear();
            slot.Start = Clock::now();
            slot.Fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!slot.Fd.IsOpen()) {
                Record(slot, TFailure::Other);
                continue;
            }
            // The source address is bound before connecting, so the connection leaves from it.
            if (m_plan.Source &&
                ::bind(slot.Fd.Get(), reinterpret_cast<const sockaddr*>(&*m_plan.Source),
                       sizeof *m_plan.Source) != 0) {
                Record(slot, TFailure::Other);
                continue;
            }
            const int rc =
                ::connect(slot.Fd.Get(), reinterpret_cast<const sockaddr*>(&m_plan.Address),
                          sizeof m_plan.Address);
            if (rc != 0 && errno != EINPROGRESS) {
                Record(slot, errno == ECONNREFUSED ? TFailure::Refused : TFailure::Other);
                continue;
            }
            epoll_event event{};
            // EPOLLOUT is watched even when connect completed at once; the first writable event
            // then starts sending.
            event.events = EPOLLOUT;
            event.data.u32 = static_cast<std::uint32_t>(index);
            if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, slot.Fd.Get(), &event) != 0) {
                Record(slot, TFailure::Other);
                continue;
            }
            slot.State = rc == 0 ? TSlotState::Sending : TSlotState::Connecting;
            ++m_active;
            return;
        }
        slot.State = TSlotState::Idle;
    }

    void Advance(std::uint32_t index)
    {
        TSlot& slot = m_slots[index];
        switch (slot.State) {
        case TSlotState::Connecting: {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(slot.Fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error != 0) {
                End(index, error == ECONNREFUSED ? TFailure::Refused : TFailure::Other);
                return;
            }
            slot.State = TSlotState::Sending;
            // A successful connect sends in the same call rather than waiting for another event.
            [[fallthrough]];
        }
        case TSlotState::Sending:
            Send(index);
            return;
        case TSlotState::Receiving:
        case TSlotState::Draining:
            Receive(index);
            return;
        case TSlotState::Idle:
            return;
        }
    }

    void Send(std::uint32_t index)
    {
        TSlot& slot = m_slots[index];
        // Partial sends advance Sent; on would-block the slot waits for the next writable event
        // and resumes where it stopped.
        while (slot.Sent < slot.Frame->size()) {
            const ssize_t n = ::send(slot.Fd.Get(), slot.Frame->data() + slot.Sent,
                                     slot.Frame->size() - slot.Sent, MSG_NOSIGNAL);
            if (n > 0) {
                slot.Sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // still watched for EPOLLOUT
            // The server may refuse a request while it is still being sent and answer nothing.
            End(index, errno == ECONNREFUSED ? TFailure::Refused : TFailure::NoAnswer);
            return;
        }
        // With LeaveAfterSend the round trip ends normally once the whole frame is out, counted as
        // Left and without a latency.
        if (m_plan.LeaveAfterSend) {
            ++m_result.Left;
            End(index, std::nullopt);
            return;
        }
        slot.State = TSlotState::Receiving;
        epoll_event event{};
        // EPOLLRDHUP reports the server closing its side, which lets a draining slot end.
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = index;
        if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, slot.Fd.Get(), &event) != 0)
            End(index, TFailure::Other);
    }

    void Receive(std::uint32_t index)
    {
        TSlot& slot = m_slots[index];
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(slot.Fd.Get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                // Bytes after the NUL, and anything read while draining, are discarded.
                if (slot.State == TSlotState::Receiving) {
                    const auto* nul = static_cast<const char*>(
                        std::memchr(buffer, 0, static_cast<std::size_t>(n)));
                    // Answers are small; a runaway one is cut, its NUL still ends it.
                    if (slot.Answer.size() < 65536)
                        slot.Answer.append(buffer, nul ? static_cast<std::size_t>(nul - buffer)
                                                       : static_cast<std::size_t>(n));
                    // The NUL may arrive in any chunk; the slot then turns to Draining and reading
                    // continues until would-block.
                    if (nul)
                        Answered(slot);
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // The end of the stream, or a reset: after an answer that ends the round trip.
            if (slot.State == TSlotState::Draining)
                End(index, std::nullopt);
            else
                End(index, TFailure::NoAnswer);
            return;
        }
    }

    void Answered(TSlot& slot)
    {
        const auto now = Clock::now();
        // Latency runs from the start of the round trip to the read that brought the NUL, in whole
        // microseconds.
        m_result.LatenciesUs.push_back(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - slot.Start).count()));
        ++m_result.Answered;
        // Every answer counts once in Answered and once in either Ok or Failed.
        if (TLoadRunner::IsSuccessAnswer(slot.Answer))
            ++m_result.Ok;
        else
            ++m_result.Failed;
        slot.State = TSlotState::Draining;
    }

    void ExpireOverdue(Clock::time_point now)
    {
        for (std::uint32_t i = 0; i < m_slots.size(); ++i) {
            const TSlot& slot = m_slots[i];
            // The timeout is measured from the round trip's start, so a slot connecting, sending
            // or receiving for that long is ended.
            if (slot.State == TSlotState::Idle || now - slot.Start < m_plan.Timeout)
                continue;
            // A server that answered but keeps the stream open costs time, not an answer.
            if (slot.State == TSlotState::Draining)
                End(i, std::nullopt);
            else
                End(i, TFailure::TimedOut);
        }
    }

    // Ends the slot's round trip (with a failure, or normally) and starts the next.
    void End(std::uint32_t index, std::optional<TFailure> failure)
    {
        TSlot& slot = m_slots[index];
        slot.Fd.Reset(); // also leaves the epoll set
        // Only slots that got through Launch are counted active, which matches this decrement;
        // failures inside Launch go to Record directly.
        --m_active;
        if (failure)
            Record(slot, *failure);
        else
            m_last = Clock::now();
        // May start a new round trip on this slot or leave it Idle.
        Launch(index);
    }

    void Record(TSlot& slot, TFailure failure)
    {
        // Also closes a socket still held after a failed bind, connect or registration in Launch.
        slot.Fd.Reset();
        m_last = Clock::now();
        switch (failure) {
        case TFailure::Refused:
            ++m_result.Refused;
            break;
        case TFailure::NoAnswer:
            ++m_result.NoAnswer;
            break;
        case TFailure::TimedOut:
            ++m_result.TimedOut;
            break;
        case TFailure::Other:
            ++m_result.OtherErrors;
            break;
        }
    }

    const TLoadPlan& m_plan;
    std::vector<std::string> m_frames;
    std::vector<TSlot> m_slots;
    TFileDescriptor m_epoll;
    TLoadResult m_result;
    std::size_t m_active = 0;
    Clock::time_point m_begin, m_end, m_last;
};

} // namespace

double TLoadResult::RequestsPerSecond() const
{
    // Leaves are not answers, so they add nothing here; for example, 5000 answers in 2.5 seconds
    // give 2000 per second.
    return ElapsedSeconds > 0 ? static_cast<double>(Answered) / ElapsedSeconds : 0.0;
}

void TLoadResult::Merge(const TLoadResult& other)
{
    Started += other.Started;
    Answered += other.Answered;
    Ok += other.Ok;
    Failed += other.Failed;
    Refused += other.Refused;
    NoAnswer += other.NoAnswer;
    TimedOut += other.TimedOut;
    OtherErrors += other.OtherErrors;
    Left += other.Left;
    // The runs start together, so the run is as long as its longest part.
    ElapsedSeconds = std::max(ElapsedSeconds, other.ElapsedSeconds);
    // Latencies are appended, so one summary can cover all merged runs.
    LatenciesUs.insert(LatenciesUs.end(), other.LatenciesUs.begin(), other.LatenciesUs.end());
}

TLoadRunner::TLoadRunner(TLoadPlan plan) : m_plan(std::move(plan))
{
    // A plan without requests or slots is rejected before any run starts.
    if (m_plan.Requests.empty())
        throw std::invalid_argument("no request to send");
    if (m_plan.Concurrency < 1)
        throw std::invalid_argument("concurrency must be at least 1");
}

TLoadResult TLoadRunner::Run()
{
    TRun run(m_plan);
    return run.Execute();
}

bool TLoadRunner::IsSuccessAnswer(const std::string& answer)
{
    static const std::string open = "<ResultCode>";
    const std::size_t begin = answer.find(open);
    if (begin == std::string::npos)
        return false;
    // "<ResultCode>200</ResultCode>" passes, while any other code, or 200 followed by more digits,
    // fails; only the first ResultCode is examined.
    return answer.compare(begin + open.size(), 4, "200<") == 0;
}

std::vector<TLoadResult> TLoadRunner::RunTogether(const std::vector<TLoadPlan>& plans)
{
    std::vector<TLoadResult> results(plans.size());
    std::vector<std::exception_ptr> errors(plans.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // Plans without slots get no thread and keep a default result.
        if (plans[i].Concurrency <= 0)
            continue;
        // Each thread writes only its own index of results and errors, so they need no lock; an
        // exception is stored because one escaping a thread function would terminate the program.
        threads.emplace_back([&plans, &results, &errors, i] {
            try {
                results[i] = TLoadRunner(plans[i]).Run();
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    }
    // All threads are joined before any error is rethrown, so none outlives the vectors it refers
    // to; the first failing plan in order is the one reported.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
    return results;
}
