#pragma once

#include "service/Connection.h"

#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>

class QTcpServer;
class TNetworkLoop;
class TServingThreads;

// The door-lock listener: accepts connections on every local IPv4 address, reads one
// NUL-terminated request per connection, hands its text to the per-connection procedure and
// writes the answer back, then shuts the connection down.
//
// Threads: one network thread (TNetworkLoop) accepts, reads and writes every connection and
// never waits for a procedure, so an idle or slow peer costs a socket and a few bytes, never a
// thread, and holding many costs the others nothing. A request read in full runs on one of
// ServingThreadCount serving threads (TServingThreads), in arrival order; up to
// ServingThreadCount - 1 slow procedures leave a thread free for the callers behind them. The
// answer goes back to the network thread, from whichever thread let go of the connection last,
// and is written there. The procedure hands card work to the encoder queue, which lets one
// request at a time into the encoder. All hand-overs between threads go through
// std::mutex-guarded state and every thread is a joined std::thread, so ThreadSanitizer sees
// each of them.
//
// Needs a QCoreApplication, as every Qt event loop does.
//
// Not thread-safe: Activate, Deactivate and the queries belong to the owner's thread;
// ConnectionCount may be asked from any thread. Whatever the procedure throws is caught on its
// serving thread, reported, and ends its connection (an answer it already sent still goes out). A
// procedure may keep a hold on its connection (TConnection::Hold) and answer later from another
// thread; its serving thread is free meanwhile.
class TTCPServer
{
public:
    using TExecute = std::function<void(TConnection& connection, const QString& request)>;
    // Asked for each accepted caller before anything is read from it, one caller at a time;
    // false closes the connection at once.
    using TAdmit = std::function<bool(const QHostAddress& peer)>;
    // Told, from a serving thread, what a procedure threw.
    using TReport = std::function<void(const QString& line)>;

    static constexpr int ServingThreadCount = 4;

    explicit TTCPServer(TExecute execute, TAdmit admit = {}, TReport report = {});
    // Deactivates without reporting a timeout and joins every thread; a procedure still running
    // is waited for.
    ~TTCPServer();

    TTCPServer(const TTCPServer&) = delete;
    TTCPServer& operator=(const TTCPServer&) = delete;

    // Binds the IPv4 wildcard address and the port (0 picks a free one) with a backlog of 15.
    // Throws DoorlockError when binding fails and stays inactive. Does nothing when active.
    void Activate(quint16 port);

    // Stops accepting and closes every connection still waiting for its request at once.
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
    std::unique_ptr<TServingThreads> m_serving;
    // Shared with the connections a procedure still holds, which answer through it.
    std::shared_ptr<TNetworkLoop> m_network;
    std::unique_ptr<QTcpServer> m_listener; // bound while active; the network thread accepts
    bool m_active = false;
    quint16 m_port = 0;
    bool m_portInUse = false;
};
