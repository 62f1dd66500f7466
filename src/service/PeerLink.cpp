/*
 * Guards one socket number with a mutex and a closed flag, so sending, probing, closing and
 * handing over exclude one another and the socket is closed at most once. Release and CloseLocked
 * both set m_closed, so after either one no call here touches the number again.
 */
#include "service/PeerLink.h"

#include "service/SocketIo.h"

TPeerLink::TSent TPeerLink::SendAndClose(const QByteArray& bytes, qint64& written)
{
    std::lock_guard lock(m_mutex);
    written = 0;
    if (m_closed)
        return TSent::WasClosed;
    while (written < bytes.size()) {
        const SocketIo::TResult sent =
            SocketIo::Send(m_socket, bytes.constData() + written, bytes.size() - written);
        // On WouldBlock the link stays open and written keeps what already went, so the caller can
        // Release the socket to send the rest.
        if (sent.status == SocketIo::TStatus::WouldBlock)
            return TSent::Unfinished;
        // A peer that has gone loses its answer quietly.
        if (sent.status != SocketIo::TStatus::Done)
            break;
        written += sent.bytes;
    }
    // The peer sees the end of the stream right after the answer.
    if (written == bytes.size() && written > 0)
        SocketIo::ShutdownSending(m_socket);
    CloseLocked();
    return TSent::Closed;
}

bool TPeerLink::PeerGone()
{
    std::lock_guard lock(m_mutex);
    return m_closed || SocketIo::PeerGone(m_socket);
}

bool TPeerLink::Close()
{
    std::lock_guard lock(m_mutex);
    return CloseLocked();
}

qintptr TPeerLink::Release()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return -1;
    m_closed = true;
    return m_socket;
}

bool TPeerLink::CloseLocked()
{
    if (m_closed)
        return false;
    m_closed = true;
    SocketIo::Close(m_socket);
    return true;
}
