#include "ReferenceServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>

namespace {

// Reads errno when it throws, so call it right after the failing call.
[[noreturn]] void ThrowSystemError(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

std::string TReferenceServer::DefaultAnswer()
{
    return "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
           "<ResultMessage>\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F</ResultMessage>"
           "<CardNo>2030030712000801</CardNo></DoorResponse>";
}

TReferenceServer::TReferenceServer(std::uint16_t port, std::string answer, bool reusePort,
                                   int backlog)
    : m_answer(std::move(answer))
{
    // Appended once here, so every send of the fixed answer includes its terminator.
    m_answer.push_back('\0');

    m_listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_listener.IsOpen())
        ThrowSystemError("socket");
    const int on = 1;
    // Lets several servers bind the same port when asked.
    if (reusePort && ::setsockopt(m_listener.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        ThrowSystemError("SO_REUSEPORT");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(m_listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowSystemError("bind");
    if (::listen(m_listener.Get(), backlog) != 0)
        ThrowSystemError("listen");
    // Reads the bound port back, which is the only way to learn it when port 0 was given.
    socklen_t length = sizeof address;
    if (::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowSystemError("getsockname");
    m_port = ntohs(address.sin_port);

    m_epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    m_wake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // A spare descriptor held in reserve, so AcceptAll can still accept and close a connection
    // once the process runs out of descriptors.
    m_spare.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!m_epoll.IsOpen() || !m_wake.IsOpen() || !m_spare.IsOpen())
        ThrowSystemError("epoll/eventfd");
    // Both are level-triggered for input, and data.fd tells Run which one fired.
    for (const int fd : {m_listener.Get(), m_wake.Get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0)
            ThrowSystemError("epoll_ctl");
    }
}

void TReferenceServer::Stop()
{
    const std::uint64_t one = 1;
    // Only fails when the counter would overflow, and then a wake-up is pending anyway.
    [[maybe_unused]] const auto written = ::write(m_wake.Get(), &one, sizeof one);
}

void TReferenceServer::Run()
{
    epoll_event events[256];
    for (;;) {
        const int count = ::epoll_wait(m_epoll.Get(), events, 256, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("epoll_wait");
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            // A wake-up drops every open connection and leaves the loop; the rest of this batch is
            // ignored.
            if (fd == m_wake.Get()) {
                for (std::size_t c = 0; c < m_connections.size(); ++c) {
                    if (m_connections[c].Open)
                        Close(static_cast<int>(c), false);
                }
                return;
            }
            if (fd == m_listener.Get()) {
                AcceptAll();
                continue;
            }
            // An event may be stale: its descriptor closed, perhaps reused, earlier in the batch.
            const TConnection& connection = m_connections[static_cast<std::size_t>(fd)];
            if (!connection.Open)
                continue;
            // Once the NUL has arrived only writing matters, so readiness is sent to OnWritable.
            if (connection.Answering)
                OnWritable(fd);
            else
                OnReadable(fd);
        }
    }
}

void TReferenceServer::AcceptAll()
{
    for (;;) {
        // Accepts until EAGAIN, so one readiness report drains every waiting connection.
        const int fd = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Watch(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE) {
            // Take the waiting connection with the spare descriptor and refuse it, or the
            // level-triggered listener would report it for ever.
            m_spare.Reset();
            TFileDescriptor refused(::accept(m_listener.Get(), nullptr, nullptr));
            m_spare.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            // A connection refused this way is counted as dropped.
            if (refused.IsOpen())
                m_dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        return; // EAGAIN, or an error that the next readiness report will show again
    }
}

void TReferenceServer::Watch(int fd)
{
    // Grows 1024 slots past the new descriptor so the next descriptors do not each resize.
    if (static_cast<std::size_t>(fd) >= m_connections.size())
        m_connections.resize(static_cast<std::size_t>(fd) + 1024);
    // Resets whatever a previous connection on the same descriptor left in its slot.
    m_connections[static_cast<std::size_t>(fd)] = TConnection{true, false, 0, 0, {}, {}};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    // A connection that cannot be watched is closed and counted as dropped.
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &event) != 0)
        Close(fd, false);
}

// Reads until EAGAIN. Only bytes before the NUL count toward Received and the body; bytes after it
// in the same chunk are discarded. A request over MaxRequestBytes is dropped.
void TReferenceServer::OnReadable(int fd)
{
    TConnection& connection = m_connections[static_cast<std::size_t>(fd)];
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            const void* nul = std::memchr(buffer, 0, static_cast<std::size_t>(n));
            const std::size_t body =
                nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer)
                    : static_cast<std::size_t>(n);
            connection.Received += body;
            if (connection.Received > MaxRequestBytes) {
                Close(fd, false);
                return;
            }
            if (m_work)
                connection.Body.append(buffer, body);
            // No further reading after the terminator; sending starts at once and usually ends in
            // this call.
            if (nul) {
                connection.Answering = true;
                if (m_work) {
                    connection.Answer = m_work(connection.Body);
                    connection.Answer.push_back('\0');
                }
                OnWritable(fd);
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        Close(fd, false); // the peer closed before the terminator, or the socket failed
        return;
    }
}

void TReferenceServer::OnWritable(int fd)
{
    TConnection& connection = m_connections[static_cast<std::size_t>(fd)];
    // With m_work set, each connection has its own answer; otherwise all share the fixed one.
    const std::string& answer = m_work ? connection.Answer : m_answer;
    while (connection.Sent < answer.size()) {
        const ssize_t n = ::send(fd, answer.data() + connection.Sent,
                                 answer.size() - connection.Sent, MSG_NOSIGNAL);
        if (n > 0) {
            connection.Sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // When the socket buffer is full, watching switches to output; Sent keeps the progress,
        // and Run resumes here because Answering is set.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.fd = fd;
            if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, fd, &event) != 0)
                Close(fd, false);
            return;
        }
        Close(fd, false);
        return;
    }
    ::shutdown(fd, SHUT_WR);
    Close(fd, true);
}

void TReferenceServer::Close(int fd, bool answered)
{
    // Clearing the slot makes later events for this descriptor in the same batch be skipped as
    // closed.
    m_connections[static_cast<std::size_t>(fd)] = TConnection{};
    ::close(fd); // also takes it out of the epoll set
    (answered ? m_answered : m_dropped).fetch_add(1, std::memory_order_relaxed);
}
