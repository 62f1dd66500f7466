#pragma once

#include "service/Connection.h"

#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>

// The door-lock listener: accepts connections on every local IPv4 address, reads one
// NUL-terminated request per connection, hands its text to the per-connection procedure and
// writes the answer back, then shuts the connection down.
//
// Threads: ThreadCount network threads, each running a Qt event loop. One at a time (the leader)
// accepts and holds the connections until their request is complete (reading, limits), so an idle
// or slow peer costs a socket and a few bytes, never a thread. Connections are plain sockets
// watched through TSocketWatcher, so a loop's cost per round does not grow with the number of idle
// connections. A thread that has read a request in full serves it itself, so a request does not
// wait for a sleeping thread to wake: a leader first hands accepting and the waiting connections on
// to an idle thread, unless other threads are serving; then calls come fast, so it keeps accepting
// and the request waits for the first thread done serving or for an idle one called up for it. Up
// to ThreadCount - 2 slow requests leave a thread free for the callers behind them. The socket then
// belongs to the connection's handlers, and the thread that is last done with it writes the answer,
// ends the sending direction and closes; only an answer the socket does not take at once goes back
// to the serving thread's loop, which writes the rest and closes. The procedure hands card work to
// the encoder queue, which lets one request at a time into the encoder. All hand-overs between
// threads go through std::mutex-guarded state and every thread is a joined std::thread, so
// ThreadSanitizer sees each of them.
//
// Descriptors: connections leave the last few descriptors of the process free for its files.
// When connections would take them, or accepting fails for want of descriptors, the connection
// that has sent nothing for longest while waiting for its request is closed to make room, so
// a new caller is always served; a failing accept is retried after a pause, never in a loop.
//
// Needs a QCoreApplication, as every Qt event loop does.
//
// Not thread-safe: Activate, Deactivate and the queries belong to the owner's thread (the GUI
// thread); ConnectionCount may be asked from any thread. The procedure runs on the network
// threads; whatever it throws is caught there and ends its connection (an answer it already sent
// still goes out). A procedure may keep a hold on its connection (TConnection::Hold) and answer
// later from another thread; the network thread is free meanwhile.
class TTCPServer
{
public:
    using TExecute = std::function<void(TConnection& connection, const QString& request)>;
    // Asked for each accepted caller before anything is read from it, one caller at a time;
    // false closes the connection at once.
    using TAdmit = std::function<bool(const QHostAddress& peer)>;

    static constexpr int ThreadCount = 5;

    explicit TTCPServer(TExecute execute, TAdmit admit = {});
    // Deactivates without reporting a timeout and joins every thread; a procedure still running
    // is waited for.
    ~TTCPServer();

    TTCPServer(const TTCPServer&) = delete;
    TTCPServer& operator=(const TTCPServer&) = delete;

    // Binds the IPv4 wildcard address and the port (0 picks a free one) with a backlog of 15.
    // Throws DoorlockError when binding fails and stays inactive. Does nothing when active.
    void Activate(quint16 port);

    // Stops accepting and closes every connection still waiting for its request at once (those
    // of a thread that is serving, once it is done).
    // Connections whose request is being handled keep going until their answer is written; this
    // waits up to 5000 ms for them and then throws DoorlockError "Terminate Thread Timeout" (the
    // listener is inactive all the same; those connections close when they are done).
    void Deactivate();

    bool IsActive() const { return m_active; }

    // The bound port while active, else 0.
    quint16 Port() const { return m_port; }
    // Whether the last Activate failed because another socket held the port.
    bool PortWasInUse() const { return m_portInUse; }

    // Connections accepted and not yet closed, whether reading, handled or writing.
    int ConnectionCount() const;

private:
    class TCore;

    std::shared_ptr<TCore> m_core; // shared with connections a procedure still holds
    bool m_active = false;
    quint16 m_port = 0;
    bool m_portInUse = false;
};
