#pragma once

#include "service/RequestFramer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class QEventLoop;
class QSocketNotifier;
class TConnection;
class TPeerLink;
class TSocketWatcher;
class TThreadInbox;

// The listener's network thread: the only thread that accepts, reads and writes connections.
// It holds each connection until its request is complete (reading, limits), hands the request
// on and never waits for a handler; answers come back to it through its inbox, from whichever
// thread made them, and it writes them (the rest later, when the socket does not take all at
// once). Connections are plain sockets watched through TSocketWatcher, so a round of its event
// loop costs the same whether ten or ten thousand connections sit idle.
//
// Descriptors: connections leave the last few descriptors of the process free for its files.
// When connections would take them, or accepting fails for want of descriptors, the connection
// that has sent nothing for longest while waiting for its request is closed to make room;
// a failing accept is retried after a pause, never in a loop.
//
// Start, Stop and the accepting calls belong to the owner's thread; Answer, OpenCount and
// WaitUntilAllClosed may be called from any thread.
class TNetworkLoop : public std::enable_shared_from_this<TNetworkLoop>
{
public:
    // A request read in full, with its connection. Called on the network thread: must not wait.
    using TRequestRead = std::function<void(QByteArray body, std::shared_ptr<TConnection>)>;
    using TAdmit = std::function<bool(const QHostAddress& peer)>;

    TNetworkLoop(TRequestRead requestRead, TAdmit admit);
    ~TNetworkLoop();

    TNetworkLoop(const TNetworkLoop&) = delete;
    TNetworkLoop& operator=(const TNetworkLoop&) = delete;

    // Starts the thread and returns once its event loop runs.
    void Start();
    // Writes what the sockets take now of the answers already made, closes every connection
    // (a handler that answers later finds its connection closed) and joins the thread.
    void Stop();

    // Watches the listening socket until StopAccepting; returns once the thread does.
    void StartAccepting(qintptr listening);
    // Stops watching the listening socket and closes the connections still waiting for their
    // request; returns once done, so the caller may then close the listening socket.
    void StopAccepting();

    int OpenCount() const;
    bool WaitUntilAllClosed(std::chrono::steady_clock::time_point deadline) const;

private:
    enum class TPhase
    {
        Reading, // waiting for request bytes
        Writing, // the rest of an answer the socket did not take at once
    };

    struct TPeer
    {
        TRequestFramer framer;
        TPhase phase = TPhase::Reading;
        QByteArray output;
        qsizetype written = 0;
        std::uint64_t heardAt = 0; // the round when it connected or last sent bytes
    };

    // Any thread. A command posted after the thread has ended is dropped.
    void Post(std::function<void()> command);
    void CallAndWait(const std::function<void()>& command);
    void Run();

    // The rest belongs to the network thread.
    void UpdateAccepting();
    void AcceptPending();
    void Accept(qintptr socket);
    void PauseAccepting();
    bool CloseLongestSilent();
    void SocketReady(qintptr socket);
    void ReadRequest(qintptr socket, TPeer& peer);
    void HandOn(QByteArray body, const std::shared_ptr<TPeerLink>& link);
    void WriteAnswer(const std::shared_ptr<TPeerLink>& link, const QByteArray& bytes);
    void WriteOn(qintptr socket, TPeer& peer);
    void Close(qintptr socket);
    void CloseWaiting();
    void CloseEverything();
    void ChangeOpenCount(int delta);

    const TRequestRead m_requestRead;
    const TAdmit m_admit;
    std::thread m_thread;

    std::mutex m_inboxMutex;
    TThreadInbox* m_inbox = nullptr; // guarded by m_inboxMutex: set while the loop runs

    mutable std::mutex m_countMutex;
    mutable std::condition_variable m_countChanged;
    int m_openCount = 0; // guarded by m_countMutex

    // Set by the network thread before it reports that it runs, valid until it ends.
    QEventLoop* m_loop = nullptr;
    TSocketWatcher* m_watcher = nullptr;

    std::unique_ptr<QSocketNotifier> m_acceptable; // while accepting
    bool m_acceptPaused = false;
    std::uint64_t m_rounds = 0;                 // counts accepts and reads
    std::unordered_map<qintptr, TPeer> m_peers; // reading or writing, keyed by open socket
    // The connections with a handler, to be closed at the end.
    std::vector<std::weak_ptr<TPeerLink>> m_handled;
    std::size_t m_handledPruneAt = 64;
};
