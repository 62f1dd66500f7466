/*
 * Implements the SocketIo calls twice, over Winsock when Q_OS_WIN is defined and over POSIX
 * sockets otherwise, so callers see the same Done, WouldBlock, Ended and Failed outcomes on every
 * platform. Each branch has small helpers that turn a qintptr into the native handle and map a
 * system call's count and error code into a TStatus. Accept works through transient accept errors
 * and hands back each accepted socket already non-blocking. Receive and Send each make one
 * transfer that does not wait; on POSIX they retry only after EINTR. Readable and PeerGone poll
 * with a zero timeout or peek one byte, so they take nothing from the stream.
 */
#include "service/SocketIo.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace SocketIo {

#ifdef Q_OS_WIN

namespace {
SOCKET Handle(qintptr socket)
{
    return static_cast<SOCKET>(socket);
}
// Winsock's recv and send take an int length, so a request is capped at 1 << 30 bytes per call.
// For example, a size of 3 GiB asks for 1073741824 bytes, and the returned byte count tells the
// caller how much moved.
int Chunk(qint64 size)
{
    return static_cast<int>(qMin<qint64>(size, 1 << 30));
}
// A positive count means bytes moved. SOCKET_ERROR becomes WouldBlock or Failed depending on
// WSAEWOULDBLOCK. Zero, which recv returns when the peer ends its stream in order, becomes Ended.
TResult Outcome(int count)
{
    if (count > 0)
        return {TStatus::Done, count};
    if (count == SOCKET_ERROR)
        return {::WSAGetLastError() == WSAEWOULDBLOCK ? TStatus::WouldBlock : TStatus::Failed, 0};
    return {TStatus::Ended, 0};
}
} // namespace

TAccepted Accept(qintptr listener)
{
    for (;;) {
        const SOCKET socket = ::accept(Handle(listener), nullptr, nullptr);
        if (socket != INVALID_SOCKET) {
            // A socket that cannot be made non-blocking is closed, and the loop takes the next
            // queued caller. A returned socket is therefore always non-blocking.
            if (SetNonBlocking(qintptr(socket)))
                return {TStatus::Done, qintptr(socket)};
            ::closesocket(socket);
            continue;
        }
        switch (::WSAGetLastError()) {
        // The caller reset its connection while it was still queued, so the loop skips it and
        // takes the next one.
        case WSAECONNRESET:
            continue;
        case WSAEWOULDBLOCK:
            return {TStatus::WouldBlock, -1};
        // Out of sockets or buffers: the result is Ended, and the caller stays in the listen queue
        // for a later try.
        case WSAEMFILE:
        case WSAENOBUFS:
            return {TStatus::Ended, -1};
        default:
            return {TStatus::Failed, -1};
        }
    }
}

bool Readable(qintptr socket)
{
    // Uses a zero timeout and a single entry, so a result of 1 means that entry reported an event
    // at this moment.
    WSAPOLLFD entry{Handle(socket), POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, 0) == 1;
}

QHostAddress PeerAddress(qintptr socket)
{
    sockaddr_storage address{};
    int size = sizeof address;
    // When getpeername fails, for example because the peer is already gone, a null QHostAddress is
    // returned.
    if (::getpeername(Handle(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

bool SetNonBlocking(qintptr socket)
{
    u_long on = 1;
    return ::ioctlsocket(Handle(socket), FIONBIO, &on) == 0;
}

TResult Receive(qintptr socket, char* buffer, qint64 size)
{
    return Outcome(::recv(Handle(socket), buffer, Chunk(size), 0));
}

TResult Send(qintptr socket, const char* data, qint64 size)
{
    const TResult result = Outcome(::send(Handle(socket), data, Chunk(size), 0));
    // A send that moved zero bytes is not an end of stream. It is reported as WouldBlock, which
    // keeps Ended for Receive alone.
    return result.status == TStatus::Ended ? TResult{TStatus::WouldBlock, 0} : result;
}

bool PeerGone(qintptr socket)
{
    char byte = 0;
    // Peeks one byte. A count of 0 is the peer's orderly end, and any error other than would-block
    // is a broken connection. Both waiting data and an empty socket count as the peer still being
    // there.
    const int count = ::recv(Handle(socket), &byte, 1, MSG_PEEK);
    return count == 0 || (count == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

void ShutdownSending(qintptr socket)
{
    ::shutdown(Handle(socket), SD_SEND);
}

void Close(qintptr socket)
{
    ::closesocket(Handle(socket));
}

#else

namespace {
int Descriptor(qintptr socket)
{
    return static_cast<int>(socket);
}
// Must read errno right after the failed call. EAGAIN and EWOULDBLOCK may be different values, so
// both count as would-block.
TResult Failure()
{
    return {errno == EAGAIN || errno == EWOULDBLOCK ? TStatus::WouldBlock : TStatus::Failed, 0};
}
} // namespace

TAccepted Accept(qintptr listener)
{
    for (;;) {
#ifdef Q_OS_LINUX
        // accept4 sets close-on-exec and non-blocking as part of the accept itself.
        const int socket =
            ::accept4(Descriptor(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
        const int socket = ::accept(Descriptor(listener), nullptr, nullptr);
        if (socket >= 0) {
            ::fcntl(socket, F_SETFD, FD_CLOEXEC);
            if (!SetNonBlocking(socket)) {
                Close(socket);
                continue;
            }
        }
#endif
        if (socket >= 0)
            return {TStatus::Done, socket};
        switch (errno) {
        // An interrupted call, or a caller that aborted or hit a protocol error while queued, is
        // skipped in favour of the next one.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue;
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        // Compiled only where EWOULDBLOCK differs from EAGAIN, because equal values would make a
        // duplicate case label.
        case EWOULDBLOCK:
#endif
            return {TStatus::WouldBlock, -1};
        // Descriptor or memory exhaustion returns Ended, so the caller stays queued instead of
        // being taken and lost.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return {TStatus::Ended, -1};
        default:
            return {TStatus::Failed, -1};
        }
    }
}

bool Readable(qintptr socket)
{
    pollfd entry{Descriptor(socket), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

QHostAddress PeerAddress(qintptr socket)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(Descriptor(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

bool SetNonBlocking(qintptr socket)
{
    const int flags = ::fcntl(Descriptor(socket), F_GETFL);
    // Keeps the existing file status flags and adds O_NONBLOCK. If either fcntl fails, the result
    // is false.
    return flags != -1 && ::fcntl(Descriptor(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

TResult Receive(qintptr socket, char* buffer, qint64 size)
{
    for (;;) {
        // Retries only after EINTR. A count of zero is the peer's orderly end of stream.
        const ssize_t count = ::recv(Descriptor(socket), buffer, static_cast<size_t>(size), 0);
        if (count > 0)
            return {TStatus::Done, count};
        if (count == 0)
            return {TStatus::Ended, 0};
        if (errno != EINTR)
            return Failure();
    }
}

TResult Send(qintptr socket, const char* data, qint64 size)
{
#ifdef MSG_NOSIGNAL
    // MSG_NOSIGNAL keeps a send to a vanished peer from raising SIGPIPE. Where the platform lacks
    // it, Flags is 0.
    constexpr int Flags = MSG_NOSIGNAL;
#else
    constexpr int Flags = 0;
#endif
    for (;;) {
        const ssize_t count = ::send(Descriptor(socket), data, static_cast<size_t>(size), Flags);
        // A zero count means nothing moved now, so it is reported as WouldBlock, matching the
        // Windows branch.
        if (count >= 0)
            return {count > 0 ? TStatus::Done : TStatus::WouldBlock, count};
        if (errno != EINTR)
            return Failure();
    }
}

bool PeerGone(qintptr socket)
{
#ifdef POLLRDHUP
    // Also sees the end of the stream behind bytes that came after the request.
    pollfd entry{Descriptor(socket), POLLRDHUP, 0};
    // poll reports POLLHUP and POLLERR even when they are not asked for, so any of the three flags
    // means gone. Data waiting on its own does not count.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#else
    char byte = 0;
    // MSG_DONTWAIT keeps the peek from waiting even on a blocking socket. EINTR counts as the peer
    // still being there.
    const ssize_t count = ::recv(Descriptor(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#endif
}

void ShutdownSending(qintptr socket)
{
    ::shutdown(Descriptor(socket), SHUT_WR);
}

void Close(qintptr socket)
{
    ::close(Descriptor(socket));
}

#endif

} // namespace SocketIo
