#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <mutex>

// A connection whose request is read in full, from then until it is closed: the handler's
// threads ask through it whether the peer is still there, the network thread writes the answer
// and closes. The socket is known by this object, never by its number, so a number the system
// gives out again after a close cannot be confused. Thread-safe: every call is guarded.
class TPeerLink
{
public:
    explicit TPeerLink(qintptr socket) : m_socket(socket) {}
    ~TPeerLink() { Close(); }

    TPeerLink(const TPeerLink&) = delete;
    TPeerLink& operator=(const TPeerLink&) = delete;

    enum class TSent
    {
        Closed,     // by this call, the answer (if any) written in full or refused by the peer
        WasClosed,  // before this call: the listener ended
        Unfinished, // the socket took part of it; still open, for Release
    };

    // Writes as much of the answer as the socket takes now, without waiting, and closes once it
    // is out; written says how much went.
    TSent SendAndClose(const QByteArray& bytes, qint64& written);

    // The peer has closed its side or reset the connection (or the link is closed).
    bool PeerGone();

    // True when this call closed the socket.
    bool Close();

    // Hands the open socket back (to write the rest of an answer); -1 when closed.
    qintptr Release();

private:
    bool CloseLocked();

    const qintptr m_socket;
    std::mutex m_mutex;
    bool m_closed = false; // guarded by m_mutex
};
