#include "service/TCPServer.h"

#include "core/DoneSignal.h"
#include "core/DoorlockError.h"
#include "core/ThreadInbox.h"
#include "core/WorkerPool.h"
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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
// with the connection writes the answer and closes, without a hop back to the network thread;
// only an answer the socket does not take at once goes back there. The network thread no longer
// knows the socket by its number, so a number the system gives out again cannot be confused.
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

    // Hands the open socket back (to the network thread, to write the rest); -1 when closed.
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

// The listener's working parts. Members say which thread touches them or what guards them.
class TTCPServer::TCore : public std::enable_shared_from_this<TCore>
{
public:
    TCore(TExecute execute, TAdmit admit) : m_execute(std::move(execute)), m_admit(std::move(admit))
    {}

    struct TListenResult
    {
        bool ok = false;
        QString message;
        bool inUse = false;
        quint16 port = 0;
    };

    // The network thread's whole life: its event loop runs until QuitLoop.
    void RunNetworkThread(TDoneSignal& started);

    // Network thread.
    TListenResult StartListening(quint16 port);
    void StopListening();
    void CloseEverything();
    void QuitLoop() { m_loop->quit(); }

    // Worker threads.
    void Serve(const QByteArray& body, const std::shared_ptr<TPeerLink>& link);

    // Any thread. A command posted after the network thread ended is dropped.
    void Post(std::function<void()> command)
    {
        std::lock_guard lock(m_inboxMutex);
        if (m_inbox)
            m_inbox->Post(std::move(command));
    }
    int OpenCount() const;
    bool WaitUntilAllClosed(std::chrono::steady_clock::time_point deadline);

    // Set before the network thread starts, never changed afterwards.
    TWorkerPool* m_pool = nullptr;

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
        std::uint64_t heardAt = 0; // m_rounds when it connected or last sent bytes
    };

    // Network thread. Peers are keyed by their socket, which stays open until Close.
    void Accept(qintptr socket);
    void AcceptPending();
    void PauseAccepting();
    bool CloseLongestSilent();
    void SocketReady(qintptr socket);
    void ReadRequest(qintptr socket, TPeer& peer);
    // An answer whose first written bytes are out; the rest waits for the socket here.
    void WriteRest(const std::shared_ptr<TPeerLink>& link, const QByteArray& bytes, qint64 written);
    void KeepHandled(const std::shared_ptr<TPeerLink>& link);
    void WriteOn(qintptr socket, TPeer& peer);
    void Close(qintptr socket);
    void ChangeOpenCount(int delta);

    const TExecute m_execute;
    const TAdmit m_admit;

    std::mutex m_inboxMutex;
    TThreadInbox* m_inbox = nullptr; // guarded by m_inboxMutex: set while the network thread runs

    // Set by the network thread before the constructor returns, valid until it ends.
    QEventLoop* m_loop = nullptr;
    TSocketWatcher* m_watcher = nullptr;

    QTcpServer* m_listener = nullptr;           // network thread
    QSocketNotifier* m_acceptable = nullptr;    // network thread, a child of m_listener
    std::unordered_map<qintptr, TPeer> m_peers; // network thread: reading or writing
    // Network thread: the connections with a worker or the encoder, to be closed at the end.
    std::vector<std::weak_ptr<TPeerLink>> m_handled;
    std::size_t m_handledPruneAt = 64; // network thread
    std::uint64_t m_rounds = 0;        // network thread: counts accepts and reads

    mutable std::mutex m_countMutex;
    std::condition_variable m_countChanged;
    int m_openCount = 0; // guarded by m_countMutex
};

void TTCPServer::TCore::RunNetworkThread(TDoneSignal& started)
{
    QEventLoop loop;
    TThreadInbox inbox;
    TSocketWatcher watcher([this](qintptr socket) { SocketReady(socket); });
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

TTCPServer::TCore::TListenResult TTCPServer::TCore::StartListening(quint16 port)
{
    TListenResult result;
    auto listener = std::make_unique<TListeningSocket>();
    listener->setListenBacklogSize(ListenBacklog);
    if (!listener->listen(QHostAddress::AnyIPv4, port)) {
        result.inUse = listener->serverError() == QAbstractSocket::AddressInUseError;
        result.message = listener->serverError() == QAbstractSocket::AddressInUseError
                             ? u"Could not bind socket. Address and port are already in use."_s
                             : listener->errorString();
        return result;
    }
    listener->pauseAccepting();
    m_acceptable =
        new QSocketNotifier(listener->socketDescriptor(), QSocketNotifier::Read, listener.get());
    QObject::connect(m_acceptable, &QSocketNotifier::activated, m_acceptable,
                     [this] { AcceptPending(); });
    result.ok = true;
    result.port = listener->serverPort();
    m_listener = listener.release();
    return result;
}

void TTCPServer::TCore::StopListening()
{
    delete m_listener; // closes the listening socket, ends its notifier
    m_listener = nullptr;
    m_acceptable = nullptr;

    std::vector<qintptr> waiting;
    for (const auto& [socket, peer] : m_peers) {
        if (peer.phase == TPhase::Reading)
            waiting.push_back(socket);
    }
    for (const qintptr socket : waiting)
        Close(socket);
}

void TTCPServer::TCore::CloseEverything()
{
    // Runs after the answers of every finished procedure were queued; what the socket takes now
    // still goes out, the rest is cut off.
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
            ChangeOpenCount(-1);
    }
}

void TTCPServer::TCore::Accept(qintptr socket)
{
    if (m_admit && !m_admit(SocketIo::PeerAddress(socket))) {
        SocketIo::Close(socket); // nothing is read from a refused caller
        return;
    }
    // Connections never take the last descriptors: the program needs some for its own files.
    const qint64 limit = CurrentFileDescriptorLimit();
    if (limit > 0 && OpenCount() >= ConnectionCap(limit))
        CloseLongestSilent();
    m_peers.try_emplace(socket).first->second.heardAt = ++m_rounds;
    ChangeOpenCount(+1);
    // Most peers send their request with the connect: reading at once spares them a round of
    // the event loop and the socket a watch that would end straight away.
    ReadRequest(socket, m_peers[socket]);
}

void TTCPServer::TCore::AcceptPending()
{
    // A bounded batch, so that a flood of callers still lets the loop serve the others.
    for (int batch = 0; batch < AcceptBatch && m_listener; ++batch) {
        const SocketIo::TAccepted accepted = SocketIo::Accept(m_listener->socketDescriptor());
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
            if (!SocketIo::Readable(m_listener->socketDescriptor()))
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

void TTCPServer::TCore::PauseAccepting()
{
    QSocketNotifier* const notifier = m_acceptable;
    notifier->setEnabled(false);
    QTimer::singleShot(AcceptRetryDelay, notifier, [notifier] { notifier->setEnabled(true); });
}

bool TTCPServer::TCore::CloseLongestSilent()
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

void TTCPServer::TCore::SocketReady(qintptr socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    if (it->second.phase == TPhase::Reading)
        ReadRequest(socket, it->second);
    else if (it->second.phase == TPhase::Writing)
        WriteOn(socket, it->second);
}

void TTCPServer::TCore::ReadRequest(qintptr socket, TPeer& peer)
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
            peer.heardAt = ++m_rounds;
            break;
        }
        switch (peer.framer.Feed(QByteArrayView(chunk.data(), got.bytes))) {
        case TRequestFramer::TState::NeedMore:
            continue;
        case TRequestFramer::TState::TooLong:
            Close(socket);
            return;
        case TRequestFramer::TState::Complete: {
            // From here the socket belongs to the link, not to this thread.
            m_watcher->Watch(socket, TSocketWatcher::TInterest::None);
            auto link = std::make_shared<TPeerLink>(socket);
            QByteArray body = peer.framer.Body();
            m_peers.erase(socket);
            KeepHandled(link);
            m_pool->Post(
                [this, body = std::move(body), link = std::move(link)] { Serve(body, link); });
            return;
        }
        }
    }
}

void TTCPServer::TCore::Serve(const QByteArray& body, const std::shared_ptr<TPeerLink>& link)
{
    // The answer goes out once the procedure, and whatever it handed the connection on to,
    // is done with it; that may be after this worker has moved on, even after the listener
    // has gone.
    TConnection connection([link] { return link->PeerGone(); },
                           [core = shared_from_this(), link](QByteArray bytes) {
                               qint64 written = 0;
                               switch (link->SendAndClose(bytes, written)) {
                               case TPeerLink::TSent::Closed:
                                   core->ChangeOpenCount(-1);
                                   break;
                               case TPeerLink::TSent::WasClosed:
                                   break;
                               case TPeerLink::TSent::Unfinished:
                                   core->Post([core, link, bytes = std::move(bytes), written] {
                                       core->WriteRest(link, bytes, written);
                                   });
                                   break;
                               }
                           });
    try {
        m_execute(connection, DecodeRequest(body));
    } catch (...) {
        // The procedure's failure ends its connection and nothing else; whatever it sent before
        // failing still goes out.
    }
}

void TTCPServer::TCore::KeepHandled(const std::shared_ptr<TPeerLink>& link)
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

void TTCPServer::TCore::WriteRest(const std::shared_ptr<TPeerLink>& link, const QByteArray& bytes,
                                  qint64 written)
{
    // Closed meanwhile by the listener's end: counted there.
    const qintptr socket = link->Release();
    if (socket < 0)
        return;
    TPeer& peer = m_peers.try_emplace(socket).first->second;
    peer.phase = TPhase::Writing;
    peer.heardAt = ++m_rounds;
    peer.output = bytes;
    peer.written = written;
    WriteOn(socket, peer);
}

void TTCPServer::TCore::WriteOn(qintptr socket, TPeer& peer)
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

void TTCPServer::TCore::Close(qintptr socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    m_peers.erase(it);
    m_watcher->Watch(socket, TSocketWatcher::TInterest::None);
    SocketIo::Close(socket);
    ChangeOpenCount(-1);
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

template <typename Function> void TTCPServer::CallInNetworkThread(Function&& function)
{
    TDoneSignal done;
    m_core->Post([&function, &done] {
        function();
        done.Set();
    });
    done.Wait();
}

TTCPServer::TTCPServer(TExecute execute, TAdmit admit)
    : m_core(std::make_shared<TCore>(std::move(execute), std::move(admit))),
      m_pool(std::make_unique<TWorkerPool>(WorkerCount))
{
    m_core->m_pool = m_pool.get();
    TDoneSignal started;
    m_networkThread = std::thread([this, &started] { m_core->RunNetworkThread(started); });
    started.Wait();
}

TTCPServer::~TTCPServer()
{
    try {
        Deactivate();
    } catch (...) {
        // A timeout is not news during destruction: the wait below covers it.
    }
    // Running procedures finish and their answers are queued; jobs not yet started are dropped.
    m_pool.reset();
    CallInNetworkThread([this] {
        m_core->CloseEverything();
        m_core->QuitLoop();
    });
    m_networkThread.join();
}

void TTCPServer::Activate(quint16 port)
{
    if (m_active)
        return;
    TCore::TListenResult result;
    CallInNetworkThread([this, port, &result] { result = m_core->StartListening(port); });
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
    CallInNetworkThread([this] { m_core->StopListening(); });
    // A condition-variable wait, woken whenever a connection closes.
    const auto deadline = std::chrono::steady_clock::now() + DeactivationWait;
    if (!m_core->WaitUntilAllClosed(deadline))
        throw DoorlockError(u"Terminate Thread Timeout"_s);
}

int TTCPServer::ConnectionCount() const
{
    return m_core->OpenCount();
}
