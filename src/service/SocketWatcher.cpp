/*
 * Delivers socket readiness to the m_ready callback through the thread's Qt event loop. On Linux,
 * one epoll set holds every watched socket, and a single QSocketNotifier on the epoll descriptor
 * wakes ReportReady. ReportReady drains up to ReadyPerRound events and calls m_ready only for
 * sockets still in m_watched. There, m_watched mirrors each socket's interest, so a repeated Watch
 * with the same interest costs no system call. Elsewhere, each watched socket gets its own
 * QSocketNotifier, which is rebuilt on every Watch call and calls m_ready directly.
 */
#include "service/SocketWatcher.h"

#include <QSocketNotifier>
#include <array>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX

namespace {
// Ready sockets taken per round; more wait for the next round, so one busy moment cannot starve
// the thread's other work (answers coming back, the listener).
constexpr int ReadyPerRound = 256;

std::uint32_t EventsFor(TSocketWatcher::TInterest interest)
{
    // Write maps to EPOLLOUT and anything else to EPOLLIN. Without EPOLLET the watch is
    // level-triggered, so a socket left undrained is reported again in the next round.
    return interest == TSocketWatcher::TInterest::Write ? EPOLLOUT : EPOLLIN;
}
} // namespace

TSocketWatcher::TSocketWatcher(TReady ready) : m_ready(std::move(ready))
{
    // If epoll_create1 fails, m_epoll stays -1 and no notifier is made, so Watch then accepts only
    // None.
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll == -1)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
    // The notifier is also the connection's context object, so the connection ends when the
    // notifier is destroyed.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { ReportReady(); });
}

TSocketWatcher::~TSocketWatcher()
{
    // The notifier is destroyed before the epoll descriptor it watches is closed.
    m_notifier.reset();
    if (m_epoll != -1)
        ::close(m_epoll);
}

bool TSocketWatcher::Watch(qintptr socket, TInterest interest)
{
    if (m_epoll == -1)
        return interest == TInterest::None;
    const int fd = static_cast<int>(socket);
    const auto it = m_watched.find(socket);
    if (interest == TInterest::None) {
        if (it == m_watched.end())
            return true;
        m_watched.erase(it);
        // The entry is erased before EPOLL_CTL_DEL, so even a failed delete leaves the socket
        // unknown here, and ReportReady skips it.
        return ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr) == 0;
    }
    epoll_event event{};
    event.events = EventsFor(interest);
    event.data.fd = fd;
    if (it == m_watched.end()) {
        // A failed add leaves m_watched unchanged, so the socket stays unwatched.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            return false;
        m_watched.emplace(socket, interest);
        return true;
    }
    if (it->second == interest)
        return true;
    it->second = interest;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

void TSocketWatcher::ReportReady()
{
    std::array<epoll_event, ReadyPerRound> events;
    int count;
    do {
        // The timeout is zero because the notifier has already seen the set readable. Only EINTR
        // is retried; any other error leaves count negative, and the loop below does nothing.
        count = ::epoll_wait(m_epoll, events.data(), ReadyPerRound, 0);
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        const qintptr socket = events[static_cast<std::size_t>(i)].data.fd;
        // An earlier report of this round may have ended the watch.
        if (m_watched.count(socket) != 0)
            m_ready(socket);
    }
}

#else

TSocketWatcher::TSocketWatcher(TReady ready) : m_ready(std::move(ready)) {}

TSocketWatcher::~TSocketWatcher() = default;

bool TSocketWatcher::Watch(qintptr socket, TInterest interest)
{
    if (const auto it = m_watched.find(socket); it != m_watched.end()) {
        // May be inside this notifier's own signal.
        it->second->setEnabled(false);
        // setEnabled(false) stops further activations until deleteLater frees the notifier from
        // the event loop.
        it->second.release()->deleteLater();
        m_watched.erase(it);
    }
    if (interest == TInterest::None)
        return true;
    auto notifier = std::make_unique<QSocketNotifier>(
        socket, interest == TInterest::Write ? QSocketNotifier::Write : QSocketNotifier::Read);
    // Capturing socket by value lets the callback report it without a lookup. The notifier is the
    // context, so the lambda goes away with it.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [this, socket] { m_ready(socket); });
    m_watched.emplace(socket, std::move(notifier));
    return true;
}

// Off Linux this does nothing, because each notifier calls m_ready itself.
void TSocketWatcher::ReportReady() {}

#endif
