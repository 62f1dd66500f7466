#include "service/NetworkLoop.h"

#include "core/DoneSignal.h"
#include "core/ThreadInbox.h"
#include "service/Connection.h"
#include "service/FileDescriptorLimit.h"
#include "service/PeerLink.h"
#include "service/SocketIo.h"
#include "service/SocketWatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::chrono::milliseconds AcceptRetryDelay{100};
constexpr int AcceptBatch = 64;
// Descriptors kept free of connections for the log, the record store and the encoder's files:
// a quarter of the limit, at most 64.
qint64 ConnectionCap(qint64 descriptorLimit)
{
    return descriptorLimit - std::min<qint64>(64, descriptorLimit / 4);
}

} // namespace

TNetworkLoop::TNetworkLoop(TRequestRead requestRead, TAdmit admit)
    : m_requestRead(std::move(requestRead)), m_admit(std::move(admit))
{}

TNetworkLoop::~TNetworkLoop()
{
    if (m_thread.joinable())
        Stop();
}

void TNetworkLoop::Start()
{
    TDoneSignal started;
    m_thread = std::thread([this, &started] {
        QEventLoop loop;
        TThreadInbox inbox;
        TSocketWatcher watcher([this](qintptr socket) { SocketReady(socket); });
        m_loop = &loop;
        m_watcher = &watcher;
        {
            std::lock_guard lock(m_inboxMutex);
            m_inbox = &inbox;
        }
        started.Set();
        loop.exec();
        {
            std::lock_guard lock(m_inboxMutex);
            m_inbox = nullptr;
        }
        // Notifiers ended during the last round are still waiting for their deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    started.Wait();
}

void TNetworkLoop::Stop()
{
    CallAndWait([this] {
        CloseEverything();
        m_loop->quit();
    });
    m_thread.join();
}

void TNetworkLoop::Post(std::function<void()> command)
{
    std::lock_guard lock(m_inboxMutex);
    if (m_inbox)
        m_inbox->Post(std::move(command));
}

void TNetworkLoop::CallAndWait(const std::function<void()>& command)
{
    TDoneSignal done;
    Post([&command, &done] {
        command();
        done.Set();
    });
    done.Wait();
}

void TNetworkLoop::StartAccepting(qintptr listening)
{
    CallAndWait([this, listening] {
        m_acceptable = std::make_unique<QSocketNotifier>(listening, QSocketNotifier::Read);
        QObject::connect(m_acceptable.get(), &QSocketNotifier::activated, m_acceptable.get(),
                         [this] { AcceptPending(); });
        m_acceptPaused = false;
        UpdateAccepting();
    });
}

void TNetworkLoop::StopAccepting()
{
    CallAndWait([this] {
        m_acceptable.reset();
        CloseWaiting();
    });
}

int TNetworkLoop::OpenCount() const
{
    std::lock_guard lock(m_countMutex);
    return m_openCount;
}

bool TNetworkLoop::WaitUntilAllClosed(std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock lock(m_countMutex);
    return m_countChanged.wait_until(lock, deadline, [this] { return m_openCount == 0; });
}

void TNetworkLoop::ChangeOpenCount(int delta)
{
    {
        std::lock_guard lock(m_countMutex);
        m_openCount += delta;
    }
    m_countChanged.notify_all();
}

void TNetworkLoop::UpdateAccepting()
{
    if (m_acceptable)
        m_acceptable->setEnabled(!m_acceptPaused);
}

void TNetworkLoop::AcceptPending()
{
    // A bounded batch, so that a flood of callers still lets the thread serve the others.
    const qintptr listening = m_acceptable->socket();
    for (int batch = 0; batch < AcceptBatch && m_acceptable && !m_acceptPaused; ++batch) {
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

void TNetworkLoop::PauseAccepting()
{
    m_acceptPaused = true;
    UpdateAccepting();
    QTimer::singleShot(AcceptRetryDelay, m_acceptable.get(), [this] {
        m_acceptPaused = false;
        UpdateAccepting();
    });
}

void TNetworkLoop::Accept(qintptr socket)
{
    if (m_admit && !m_admit(SocketIo::PeerAddress(socket))) {
        SocketIo::Close(socket); // nothing is read from a refused caller
        return;
    }
    // Connections never take the last descriptors: the program needs some for its own files.
    const qint64 limit = CurrentFileDescriptorLimit();
    if (limit > 0 && OpenCount() >= ConnectionCap(limit))
        CloseLongestSilent();
    TPeer& peer = m_peers.try_emplace(socket).first->second;
    peer.heardAt = ++m_rounds;
    ChangeOpenCount(+1);
    // Most peers send their request with the connect: reading at once spares them a round of
    // the event loop and the socket a watch that would end straight away.
    ReadRequest(socket, peer);
}

bool TNetworkLoop::CloseLongestSilent()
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

void TNetworkLoop::SocketReady(qintptr socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    if (it->second.phase == TPhase::Reading)
        ReadRequest(socket, it->second);
    else
        WriteOn(socket, it->second);
}

void TNetworkLoop::ReadRequest(qintptr socket, TPeer& peer)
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
            // From here the socket belongs to the link until its answer is written.
            m_watcher->Watch(socket, TSocketWatcher::TInterest::None);
            QByteArray body = peer.framer.Body();
            m_peers.erase(socket);
            HandOn(std::move(body), std::make_shared<TPeerLink>(socket));
            return;
        }
        }
    }
}

void TNetworkLoop::HandOn(QByteArray body, const std::shared_ptr<TPeerLink>& link)
{
    // Links of finished connections are dropped now and then, in time proportional to those
    // added since.
    if (m_handled.size() >= m_handledPruneAt) {
        std::erase_if(m_handled,
                      [](const std::weak_ptr<TPeerLink>& handled) { return handled.expired(); });
        m_handledPruneAt = std::max<std::size_t>(64, 2 * m_handled.size());
    }
    m_handled.push_back(link);
    // Whichever thread lets go of the connection last, the answer comes back here.
    auto connection = std::make_shared<TConnection>(
        [link] { return link->PeerGone(); },
        [loop = shared_from_this(), link](QByteArray bytes) {
            loop->Post([loop, link, bytes = std::move(bytes)] { loop->WriteAnswer(link, bytes); });
        });
    m_requestRead(std::move(body), std::move(connection));
}

void TNetworkLoop::WriteAnswer(const std::shared_ptr<TPeerLink>& link, const QByteArray& bytes)
{
    qint64 written = 0;
    switch (link->SendAndClose(bytes, written)) {
    case TPeerLink::TSent::Closed:
        ChangeOpenCount(-1);
        return;
    case TPeerLink::TSent::WasClosed: // closed by Stop, and counted there
        return;
    case TPeerLink::TSent::Unfinished:
        break;
    }
    const qintptr socket = link->Release();
    TPeer& peer = m_peers.try_emplace(socket).first->second;
    peer.phase = TPhase::Writing;
    peer.heardAt = ++m_rounds;
    peer.output = bytes;
    peer.written = written;
    WriteOn(socket, peer);
}

void TNetworkLoop::WriteOn(qintptr socket, TPeer& peer)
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

void TNetworkLoop::Close(qintptr socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end())
        return;
    m_peers.erase(it);
    m_watcher->Watch(socket, TSocketWatcher::TInterest::None);
    SocketIo::Close(socket);
    ChangeOpenCount(-1);
}

void TNetworkLoop::CloseWaiting()
{
    std::vector<qintptr> waiting;
    for (const auto& [socket, peer] : m_peers) {
        if (peer.phase == TPhase::Reading)
            waiting.push_back(socket);
    }
    for (const qintptr socket : waiting)
        Close(socket);
}

void TNetworkLoop::CloseEverything()
{
    // Answers made so far were posted before this and are written already; what the socket
    // takes now of their rest still goes out, the rest is cut off.
    m_acceptable.reset();
    std::vector<qintptr> open;
    for (const auto& [socket, peer] : m_peers)
        open.push_back(socket);
    for (const qintptr socket : open) {
        const auto it = m_peers.find(socket);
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
