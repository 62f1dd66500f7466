#include "service/TCPServer.h"

#include "core/DoneSignal.h"
#include "core/DoorlockError.h"
#include "core/ThreadInbox.h"
#include "service/FileDescriptorLimit.h"
#include "service/RequestDecoder.h"
#include "service/RequestFramer.h"
#include "service/SocketIo.h"
#include "service/SocketWatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int ListenBacklog = 15;
// How long Deactivate waits for the connections still being served.
constexpr std::chrono::milliseconds DeactivationWait{5000};
constexpr std::chrono::milliseconds AcceptRetryDelay{100};
constexpr int AcceptBatch = 64;
// Descriptors kept free of connections for the log, the record store and the encoder's files:
// a quarter of the limit, at most 64.
qint64 ConnectionCap(qint64 descriptorLimit)
{
    return descriptorLimit - std::min<qint64>(64, descriptorLimit / 4);
}

// Binds and listens; the listener accepts by itself (see AcceptPending), because QTcpServer
// retries an accept that fails for want of descriptors at once, in a busy loop.
class TListeningSocket : public QTcpServer
{
protected:
    void incomingConnection(qintptr socket) override { SocketIo::Close(socket); }
};

// A connection once its request is complete: the handler's way to ask whether its peer is still
// there and to write its answer. It owns the socket from then on, so the thread that is last done
// with the connection writes the answer and closes, without a hop back to an event loop; only an
// answer the socket does not take at once goes back to the loop that served it. The loops no
// longer know the socket by its number, so a number the system gives out again cannot be
// confused.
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

    // Writes as much of the answer as the socket takes now, without waiting, and closes once
    // it is out; written says how much went.
    TSent SendAndClose(const QByteArray& bytes, qint64& written)
    {
        std::lock_guard lock(m_mutex);
        written = 0;
        if (m_closed)
            return TSent::WasClosed;
        while (written < bytes.size()) {
            const SocketIo::TResult sent =
                SocketIo::Send(m_socket, bytes.constData() + written, bytes.size() - written);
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

    bool PeerGone()
    {
        std::lock_guard lock(m_mutex);
        return m_closed || SocketIo::PeerGone(m_socket);
    }

    // True when this call closed the socket.
    bool Close()
    {
        std::lock_guard lock(m_mutex);
        return CloseLocked();
    }

    // Hands the open socket back (to a loop, to write the rest); -1 when closed.
    qintptr Release()
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return -1;
        m_closed = true;
        return m_socket;
    }

private:
    bool CloseLocked()
    {
        if (m_closed)
            return false;
        m_closed = true;
        SocketIo::Close(m_socket);
        return true;
    }

    const qintptr m_socket;
    std::mutex m_mutex;
    bool m_closed = false; // guarded by m_mutex
};

} // namespace

// What the loops share: the procedure, the admission, the count of open connections and who
// listens. Members say what guards them.
class TTCPServer::TCore : public std::enable_shared_from_this<TCore>
{
public:
    class TLoop;

    // A request read in full, with the connection to answer.
    struct TRequest
    {
        QByteArray body;
        std::shared_ptr<TPeerLink> link;
    };

    struct TListenResult
    {
        bool ok = false;
        QString message;
        bool inUse = false;
        quint16 port = 0;
    };

    TCore(TExecute execute, TAdmit admit);
    ~TCore();

    // Owner's thread: starts the loops' threads and returns once each runs its event loop;
    // joins them once every loop was told to quit.
    void StartLoops(int count);
    void JoinLoops();
    // Owner's thread: runs the command on every loop, all at once, and returns when each is done.
    void CallInEveryLoop(const std::function<void(TLoop&)>& command);

    // Owner's thread. Neither waits for a loop that is serving a request.
    TListenResult StartListening(quint16 port);
    void StopListening();

    // Loops.
    bool Admit(qintptr socket);
    void Execute(TConnection& connection, const QString& request) const;
    // A loop watches and accepts on the listening socket only between a true EnterAccepting and
    // its LeaveAccepting, so the socket is closed only when no loop uses it.
    bool EnterAccepting(const TLoop& loop, qintptr listening);
    bool MayKeepAccepting(const TLoop& loop);
    void LeaveAccepting();
    // A loop with requests read in full gets the first to serve itself, unless it leads while
    // other loops serve: then calls come fast, so it keeps accepting. The others wait for the
    // first loop done serving or for idle loops called up for them. A leader that serves hands
    // accepting, and its connections, on to an idle loop first.
    std::optional<TRequest> BeginServing(TLoop& loop, std::vector<TRequest> requests);
    // A loop done serving takes a waiting request, or becomes idle.
    std::optional<TRequest> EndServing(TLoop& loop);
    bool IsListening();
    // Orders the connections' silence across loops.
    std::uint64_t NextRound() { return ++m_rounds; }

    // Any thread.
    void ChangeOpenCount(int delta);
    int OpenCount() const;
    bool WaitUntilAllClosed(std::chrono::steady_clock::time_point deadline);

private:
    const TExecute m_execute;
    const TAdmit m_admit;
    std::mutex m_admitMutex; // the admission is asked one caller at a time

    std::vector<std::unique_ptr<TLoop>> m_loops; // made before the threads start, never changed
    std::vector<std::thread> m_threads;          // owner's thread
    // Owner's thread: binds and holds the socket; accepting is the loops' work.
    std::unique_ptr<QTcpServer> m_listener;

    std::mutex m_leadMutex;
    std::condition_variable m_acceptingChanged;
    qintptr m_listening = -1;        // guarded by m_leadMutex: the listening socket, if any
    int m_acceptingLoops = 0;        // guarded by m_leadMutex
    TLoop* m_leader = nullptr;       // guarded by m_leadMutex: the loop that accepts
    std::vector<TLoop*> m_followers; // guarded by m_leadMutex: loops neither leading nor serving
    std::deque<TRequest> m_unserved; // guarded by m_leadMutex: read while every loop was busy

    std::atomic<std::uint64_t> m_rounds{0}; // counts accepts and reads

    mutable std::mutex m_countMutex;
    std::condition_variable m_countChanged;
    int m_openCount = 0; // guarded by m_countMutex
};

// One thread's event loop with the connections it accepted: it reads their requests, serves
// each on its own thread and writes the rest of any answer the socket did not take at once.
// Everything here but Post belongs to the loop's thread.
class TTCPServer::TCore::TLoop
{
public:
    explicit TLoop(TCore& core) : m_core(core) {}

    // The thread's whole life: its event loop runs until Quit.
    void Run(TDoneSignal& started);
    void Quit() { m_loop->quit(); }

    // Any thread. A command posted after the loop ended is dropped.
    void Post(std::function<void()> command)
    {
        std::lock_guard lock(m_inboxMutex);
        if (m_inbox)
            m_inbox->Post(std::move(command));
    }
    void StartAccepting(qintptr listening);
    // Accepts only while this loop leads, unless paused after a failed accept.
    void UpdateAccepting();
    void StopListening();
    void CloseEverything();
    bool CloseLongestSilent();
    // Serves the request, if any, and then those that wait, until none is left.
    void ServeFrom(std::optional<TRequest> request);
    // A leader about to serve gives the next one every connection not yet with a handler, so
    // that none waits for this thread to be done.
    void HandOver(TLoop& next);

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
    using TPeers = std::unordered_map<qintptr, TPeer>;

    // Peers are keyed by their socket, which stays open until Close.
    void Accept(qintptr socket);
    void AcceptPending();
    void PauseAccepting();
    void DropAcceptable();
    void SocketReady(qintptr socket);
    void ReadRequest(qintptr socket, TPeer& peer);
    void ServeReady();
    void Serve(const TRequest& request);
    // An answer whose first written bytes are out; the rest waits for the socket here.
    void WriteRest(const std::shared_ptr<TPeerLink>& link, const QByteArray& bytes, qint64 written);
    void KeepHandled(const std::shared_ptr<TPeerLink>& link);
    void WriteOn(qintptr socket, TPeer& peer);
    void Close(qintptr socket);
    void Adopt(TPeers peers);

    TCore& m_core;

    std::mutex m_inboxMutex;
    TThreadInbox* m_inbox = nullptr; // guarded by m_inboxMutex: set while the loop runs

    // Set by the loop's thread before it reports that it runs, valid until it ends.
    QEventLoop* m_loop = nullptr;
    TSocketWatcher* m_watcher = nullptr;

    std::unique_ptr<QSocketNotifier> m_acceptable; // while listening
    bool m_accepting = false;                      // m_acceptable is enabled
    bool m_acceptPaused = false;
    TPeers m_peers;                // reading or writing
    std::vector<TRequest> m_ready; // read in full, to be served in this round
    // The connections with a handler, to be closed at the end.
    std::vector<std::weak_ptr<TPeerLink>> m_handled;
    std::size_t m_handledPruneAt = 64;
};

// ---- the loops' shared state --------------------------------------------------------------------

TTCPServer::TCore::TCore(TExecute execute, TAdmit admit)
    : m_execute(std::move(execute)), m_admit(std::move(admit))
{}

TTCPServer::TCore::~TCore() = default;

void TTCPServer::TCore::StartLoops(int count)
{
    for (int i = 0; i < count; ++i)
        m_loops.push_back(std::make_unique<TLoop>(*this));
    m_leader = m_loops.front().get();
    for (int i = 1; i < count; ++i)
        m_followers.push_back(m_loops[i].get());
    for (const std::unique_ptr<TLoop>& loop : m_loops) {
        TDoneSignal started;
        m_threads.emplace_back([&loop, &started] { loop->Run(started); });
        started.Wait();
    }
}

void TTCPServer::TCore::JoinLoops()
{
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void TTCPServer::TCore::CallInEveryLoop(const std::function<void(TLoop&)>& command)
{
    std::vector<TDoneSignal> done(m_loops.size());
    for (std::size_t i = 0; i < m_loops.size(); ++i) {
        TLoop& loop = *m_loops[i];
        TDoneSignal& loopDone = done[i];
        loop.Post([&command, &loop, &loopDone] {
            command(loop);
            loopDone.Set();
        });
    }
    for (TDoneSignal& loopDone : done)
        loopDone.Wait();
}

TTCPServer::TCore::TListenResult TTCPServer::TCore::StartListening(quint16 port)
{
    TListenResult result;
    auto listener = std::make_unique<TListeningSocket>();
    listener->setListenBacklogSize(ListenBacklog);
    if (!listener->listen(QHostAddress::AnyIPv4, port)) {
        result.inUse = listener->serverError() == QAbstractSocket::AddressInUseError;
        result.message = result.inUse
                             ? u"Could not bind socket. Address and port are already in use."_s
                             : listener->errorString();
        return result;
    }
    listener->pauseAccepting();
    result.ok = true;
    result.port = listener->serverPort();
    const qintptr listening = listener->socketDescriptor();
    m_listener = std::move(listener);
    {
        std::lock_guard lock(m_leadMutex);
        m_listening = listening;
    }
    for (const std::unique_ptr<TLoop>& loop : m_loops)
        loop->Post([&loop = *loop, listening] { loop.StartAccepting(listening); });
    return result;
}

void TTCPServer::TCore::StopListening()
{
    {
        std::lock_guard lock(m_leadMutex);
        m_listening = -1;
    }
    for (const std::unique_ptr<TLoop>& loop : m_loops)
        loop->Post([&loop = *loop] { loop.UpdateAccepting(); });
    // Only a loop that is not serving accepts, so this wait is short.
    {
        std::unique_lock lock(m_leadMutex);
        m_acceptingChanged.wait(lock, [this] { return m_acceptingLoops == 0; });
    }
    m_listener.reset();
    // A loop that is serving closes its waiting connections when it is done.
    for (const std::unique_ptr<TLoop>& loop : m_loops)
        loop->Post([&loop = *loop] { loop.StopListening(); });
}

bool TTCPServer::TCore::Admit(qintptr socket)
{
    if (!m_admit)
        return true;
    const QHostAddress peer = SocketIo::PeerAddress(socket);
    std::lock_guard lock(m_admitMutex);
    return m_admit(peer);
}

void TTCPServer::TCore::Execute(TConnection& connection, const QString& request) const
{
    m_execute(connection, request);
}

bool TTCPServer::TCore::EnterAccepting(const TLoop& loop, qintptr listening)
{
    std::lock_guard lock(m_leadMutex);
    if (m_listening != listening || m_leader != &loop)
        return false;
    ++m_acceptingLoops;
    return true;
}

bool TTCPServer::TCore::MayKeepAccepting(const TLoop& loop)
{
    std::lock_guard lock(m_leadMutex);
    return m_listening >= 0 && m_leader == &loop;
}

void TTCPServer::TCore::LeaveAccepting()
{
    {
        std::lock_guard lock(m_leadMutex);
        --m_acceptingLoops;
    }
    m_acceptingChanged.notify_all();
}

std::optional<TTCPServer::TCore::TRequest>
TTCPServer::TCore::BeginServing(TLoop& loop, std::vector<TRequest> requests)
{
    TLoop* next = nullptr;
    std::vector<TLoop*> helpers;
    std::optional<TRequest> served;
    {
        std::lock_guard lock(m_leadMutex);
        auto waiting = requests.begin();
        if (m_leader != &loop) {
            std::erase(m_followers, &loop);
            served = std::move(*waiting++);
        } else if (m_followers.size() + 1 == m_loops.size()) {
            // Nobody else serves: this loop serves at once, and an idle loop accepts meanwhile.
            m_leader = next = m_followers.back();
            m_followers.pop_back();
            served = std::move(*waiting++);
        }
        // Otherwise others are serving, so calls come fast: this loop keeps accepting.
        // One request per thread: the next may wait on the encoder.
        for (; waiting != requests.end(); ++waiting) {
            m_unserved.push_back(std::move(*waiting));
            if (!m_followers.empty()) {
                helpers.push_back(m_followers.back());
                m_followers.pop_back();
            }
        }
    }
    if (next)
        loop.HandOver(*next);
    for (TLoop* helper : helpers)
        helper->Post([this, helper] { helper->ServeFrom(EndServing(*helper)); });
    return served;
}

std::optional<TTCPServer::TCore::TRequest> TTCPServer::TCore::EndServing(TLoop& loop)
{
    std::lock_guard lock(m_leadMutex);
    if (m_unserved.empty()) {
        // A loop that serves never leads, so it has stopped accepting already.
        m_followers.push_back(&loop);
        return std::nullopt;
    }
    TRequest request = std::move(m_unserved.front());
    m_unserved.pop_front();
    return request;
}

bool TTCPServer::TCore::IsListening()
{
    std::lock_guard lock(m_leadMutex);
    return m_listening >= 0;
}

void TTCPServer::TCore::ChangeOpenCount(int delta)
{
    {
        std::lock_guard lock(m_countMutex);
        m_openCount += delta;
    }
    m_countChanged.notify_all();
}

int TTCPServer::TCore::OpenCount() const
{
    std::lock_guard lock(m_countMutex);
    return m_openCount;
}

bool TTCPServer::TCore::WaitUntilAllClosed(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_countMutex);
    return m_countChanged.wait_until(lock, deadline, [this] { return m_openCount == 0; });
}

// ---- one loop -----------------------------------------------------------------------------------

void TTCPServer::TCore::TLoop::Run(TDoneSignal& started)
{
    QEventLoop loop;
    TThreadInbox inbox;
    TSocketWatcher watcher([this](qintptr socket) {
        SocketReady(socket);
        ServeReady();
    });
    m_loop = &loop;
    {
        std::lock_guard lock(m_inboxMutex);
        m_inbox = &inbox;
    }
    m_watcher = &watcher;
    started.Set();
    loop.exec();
    {
        std::lock_guard lock(m_inboxMutex);
        m_inbox = nullptr;
    }
    // Notifiers ended during the last round are still waiting for their deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TTCPServer::TCore::TLoop::StartAccepting(qintptr listening)
{
    DropAcceptable(); // left by an earlier start that this loop had no time to end
    // Made disabled: only the leader watches the socket.
    m_acceptable = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
    m_acceptable->setSocket(listening);
    QObject::connect(m_acceptable.get(), &QSocketNotifier::activated, m_acceptable.get(), [this] {
        AcceptPending();
        ServeReady();
    });
    m_acceptPaused = false;
    UpdateAccepting();
}

void TTCPServer::TCore::TLoop::UpdateAccepting()
{
    const bool wanted = m_acceptable && !m_acceptPaused;
    if (!m_accepting) {
        if (wanted && m_core.EnterAccepting(*this, m_acceptable->socket())) {
            m_accepting = true;
            m_acceptable->setEnabled(true);
        }
    } else if (!wanted || !m_core.MayKeepAccepting(*this)) {
        m_acceptable->setEnabled(false);
        m_accepting = false;
        m_core.LeaveAccepting();
    }
}

void TTCPServer::TCore::TLoop::DropAcceptable()
{
    if (m_accepting) {
        m_acceptable->setEnabled(false);
        m_accepting = false;
        m_core.LeaveAccepting();
    }
    m_acceptable.reset();
}

void TTCPServer::TCore::TLoop::StopListening()
{
    DropAcceptable();
    std::vector<qintptr> waiting;
    for (const auto& [socket, peer] : m_peers) {
        if (peer.phase == TPhase::Reading)
            waiting.push_back(socket);
    }
    for (const qintptr socket : waiting)
        Close(socket);
}

void TTCPServer::TCore::TLoop::CloseEverything()
{
    // Runs after this loop's requests were served and their answers queued; what the socket
    // takes now still goes out, the rest is cut off.
    StopListening();
    std::vector<qintptr> open;
    for (const auto& [socket, peer] : m_peers)
        open.push_back(socket);
    for (const qintptr socket : open) {
        auto it = m_peers.find(socket);
        if (it != m_peers.end() && it->second.phase == TPhase::Writing)
            WriteOn(socket, it->second);
        Close(socket);
    }
    // Connections still with a handler lose their answer; a handler that finishes later finds
    // its connection closed.
    for (const std::weak_ptr<TPeerLink>& handled : std::exchange(m_handled, {})) {
        if (const std::shared_ptr<TPeerLink> link = handled.lock(); link && link->Close())
            m_core.ChangeOpenCount(-1);
    }
}

void TTCPServer::TCore::TLoop::Accept(qintptr socket)
{
    if (!m_core.Admit(socket)) {
        SocketIo::Close(socket); // nothing is read from a refused caller
        return;
    }
    // Connections never take the last descriptors: the program needs some for its own files.
    const qint64 limit = CurrentFileDescriptorLimit();
    if (limit > 0 && m_core.OpenCount() >= ConnectionCap(limit))
        CloseLongestSilent();
    TPeer& peer = m_peers.try_emplace(socket).first->second;
    peer.heardAt = m_core.NextRound();
    m_core.ChangeOpenCount(+1);
    // Most peers send their request with the connect: reading at once spares them a round of
    // the event loop and the socket a watch that would end straight away.
    ReadRequest(socket, peer);
}

void TTCPServer::TCore::TLoop::AcceptPending()
{
    // A bounded batch, so that a flood of callers still lets the loop serve the others.
    const qintptr listening = m_acceptable->socket();
    for (int batch = 0; batch < AcceptBatch && m_accepting; ++batch) {
        const SocketIo::TAccepted accepted = SocketIo::Accept(listening);
        switch (accepted.status) {
        case SocketIo::TStatus::Done:
            Accept(accepted.socket);
            break;
        case SocketIo::TStatus::WouldBlock:
            return;
        case SocketIo::TStatus::Ended:
            // Out of descriptors (said even when nobody is waiting): the caller that has kept
            // quiet the longest makes room for a waiting one; with none to spare, accepting
            // pauses rather than spinning.
            if (!SocketIo::Readable(listening))
                return;
            if (!CloseLongestSilent()) {
                PauseAccepting();
                return;
            }
            break;
        case SocketIo::TStatus::Failed:
            PauseAccepting();
            return;
        }
    }
}

void TTCPServer::TCore::TLoop::PauseAccepting()
{
    m_acceptPaused = true;
    UpdateAccepting();
    QTimer::singleShot(AcceptRetryDelay, m_acceptable.get(), [this] {
        m_acceptPaused = false;
        UpdateAccepting();
    });
}

bool TTCPServer::TCore::TLoop::CloseLongestSilent()
{
    // Only connections still waiting for their request; one being handled keeps its socket.
    qintptr quietest = -1;
    std::uint64_t heardAt = 0;
    for (const auto& [socket, peer] : m_peers) {
        if (peer.phase == TPhase::Reading && (quietest < 0 || peer.heardAt < heardAt)) {
            quietest = socket;
            heardAt = peer.heardAt;
        }
    }
    if (quietest < 0)
        return false;
    Close(quietest);
    return true;
}

void TTCPServer::TCore::TLoop::SocketReady(qintptr socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    if (it->second.phase == TPhase::Reading)
        ReadRequest(socket, it->second);
    else if (it->second.phase == TPhase::Writing)
        WriteOn(socket, it->second);
}

void TTCPServer::TCore::TLoop::ReadRequest(qintptr socket, TPeer& peer)
{
    // Reading stops once the request is complete, so neither later bytes nor the peer's
    // half-close can end the connection before its answer is written.
    std::array<char, 4096> chunk;
    for (;;) {
        const SocketIo::TResult got = SocketIo::Receive(socket, chunk.data(), chunk.size());
        switch (got.status) {
        case SocketIo::TStatus::WouldBlock:
            if (!m_watcher->Watch(socket, TSocketWatcher::TInterest::Read))
                Close(socket);
            return;
        case SocketIo::TStatus::Ended:
        case SocketIo::TStatus::Failed:
            Close(socket);
            return;
        case SocketIo::TStatus::Done:
            peer.heardAt = m_core.NextRound();
            break;
        }
        switch (peer.framer.Feed(QByteArrayView(chunk.data(), got.bytes))) {
        case TRequestFramer::TState::NeedMore:
            continue;
        case TRequestFramer::TState::TooLong:
            Close(socket);
            return;
        case TRequestFramer::TState::Complete: {
            // From here the socket belongs to the link, not to this loop.
            m_watcher->Watch(socket, TSocketWatcher::TInterest::None);
            auto link = std::make_shared<TPeerLink>(socket);
            QByteArray body = peer.framer.Body();
            m_peers.erase(socket);
            KeepHandled(link);
            m_ready.push_back({std::move(body), std::move(link)});
            return;
        }
        }
    }
}

void TTCPServer::TCore::TLoop::ServeReady()
{
    // The requests read in this round are served here, on the thread that read them: handing
    // them to another thread would mean waking it, which costs as much as serving a ReadCard.
    if (m_ready.empty())
        return;
    // A leader that keeps accepting gets none.
    if (std::optional<TRequest> request = m_core.BeginServing(*this, std::exchange(m_ready, {})))
        ServeFrom(std::move(request));
}

void TTCPServer::TCore::TLoop::ServeFrom(std::optional<TRequest> request)
{
    while (request) {
        Serve(*request);
        request = m_core.EndServing(*this);
    }
}

void TTCPServer::TCore::TLoop::Serve(const TRequest& request)
{
    const std::shared_ptr<TPeerLink>& link = request.link;
    // The answer goes out once the procedure, and whatever it handed the connection on to,
    // is done with it; that may be after this loop has moved on, even after the listener
    // has gone.
    TConnection connection([link] { return link->PeerGone(); },
                           [core = m_core.shared_from_this(), loop = this, link](QByteArray bytes) {
                               qint64 written = 0;
                               switch (link->SendAndClose(bytes, written)) {
                               case TPeerLink::TSent::Closed:
                                   core->ChangeOpenCount(-1);
                                   break;
                               case TPeerLink::TSent::WasClosed:
                                   break;
                               case TPeerLink::TSent::Unfinished:
                                   loop->Post([core, loop, link, bytes = std::move(bytes),
                                               written] { loop->WriteRest(link, bytes, written); });
                                   break;
                               }
                           });
    try {
        m_core.Execute(connection, DecodeRequest(request.body));
    } catch (...) {
        // The procedure's failure ends its connection and nothing else; whatever it sent before
        // failing still goes out.
    }
}

void TTCPServer::TCore::TLoop::KeepHandled(const std::shared_ptr<TPeerLink>& link)
{
    // Links of finished connections are dropped now and then, in time proportional to those
    // added since.
    if (m_handled.size() >= m_handledPruneAt) {
        std::erase_if(m_handled,
                      [](const std::weak_ptr<TPeerLink>& handled) { return handled.expired(); });
        m_handledPruneAt = std::max<std::size_t>(64, 2 * m_handled.size());
    }
    m_handled.push_back(link);
}

void TTCPServer::TCore::TLoop::WriteRest(const std::shared_ptr<TPeerLink>& link,
                                         const QByteArray& bytes, qint64 written)
{
    // Closed meanwhile by the listener's end: counted there.
    const qintptr socket = link->Release();
    if (socket < 0)
        return;
    TPeer& peer = m_peers.try_emplace(socket).first->second;
    peer.phase = TPhase::Writing;
    peer.heardAt = m_core.NextRound();
    peer.output = bytes;
    peer.written = written;
    WriteOn(socket, peer);
}

void TTCPServer::TCore::TLoop::WriteOn(qintptr socket, TPeer& peer)
{
    while (peer.written < peer.output.size()) {
        const SocketIo::TResult sent = SocketIo::Send(
            socket, peer.output.constData() + peer.written, peer.output.size() - peer.written);
        if (sent.status == SocketIo::TStatus::WouldBlock) {
            if (!m_watcher->Watch(socket, TSocketWatcher::TInterest::Write))
                Close(socket);
            return;
        }
        // A peer that has gone loses its answer quietly.
        if (sent.status != SocketIo::TStatus::Done) {
            Close(socket);
            return;
        }
        peer.written += sent.bytes;
    }
    // The peer sees the end of the stream right after the answer.
    SocketIo::ShutdownSending(socket);
    Close(socket);
}

void TTCPServer::TCore::TLoop::Close(qintptr socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    m_peers.erase(it);
    m_watcher->Watch(socket, TSocketWatcher::TInterest::None);
    SocketIo::Close(socket);
    m_core.ChangeOpenCount(-1);
}

void TTCPServer::TCore::TLoop::HandOver(TLoop& next)
{
    // Stops watching the listening socket before the next leader starts: on Windows a socket
    // reports to one watcher only, and a late stop here would silence the new one.
    UpdateAccepting();
    for (const auto& [socket, peer] : m_peers)
        m_watcher->Watch(socket, TSocketWatcher::TInterest::None);
    // Shared, since a posted command must be copyable.
    auto peers = std::make_shared<TPeers>(std::exchange(m_peers, {}));
    next.Post([&next, peers] {
        next.Adopt(std::move(*peers));
        next.UpdateAccepting();
        next.ServeReady();
    });
}

void TTCPServer::TCore::TLoop::Adopt(TPeers peers)
{
    // Listening may have stopped meanwhile: then its waiting connections are closed here.
    const bool listening = m_core.IsListening();
    for (auto& [socket, peer] : peers) {
        const auto it = m_peers.try_emplace(socket, std::move(peer)).first;
        if (it->second.phase == TPhase::Writing)
            WriteOn(socket, it->second);
        else if (!listening)
            Close(socket);
        else
            ReadRequest(socket, it->second); // what came meanwhile is read at once
    }
}

// ---- the listener -------------------------------------------------------------------------------

TTCPServer::TTCPServer(TExecute execute, TAdmit admit)
    : m_core(std::make_shared<TCore>(std::move(execute), std::move(admit)))
{
    m_core->StartLoops(ThreadCount);
}

TTCPServer::~TTCPServer()
{
    try {
        Deactivate();
    } catch (...) {
        // A timeout is not news during destruction: the wait below covers it.
    }
    // Each loop ends once the requests it is serving are done and their answers queued.
    m_core->CallInEveryLoop([](TCore::TLoop& loop) {
        loop.CloseEverything();
        loop.Quit();
    });
    m_core->JoinLoops();
}

void TTCPServer::Activate(quint16 port)
{
    if (m_active)
        return;
    const TCore::TListenResult result = m_core->StartListening(port);
    m_portInUse = result.inUse;
    if (!result.ok)
        throw DoorlockError(result.message);
    m_active = true;
    m_port = result.port;
}

void TTCPServer::Deactivate()
{
    if (!m_active)
        return;
    m_active = false;
    m_port = 0;
    m_core->StopListening();
    // A condition-variable wait, woken whenever a connection closes.
    const auto deadline = std::chrono::steady_clock::now() + DeactivationWait;
    if (!m_core->WaitUntilAllClosed(deadline))
        throw DoorlockError(u"Terminate Thread Timeout"_s);
}

int TTCPServer::ConnectionCount() const
{
    return m_core->OpenCount();
}
