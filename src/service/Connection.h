#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// One accepted connection as the request handler sees it: the way back to the peer. The answer
// is framed at once and handed to the listener once nobody holds the connection any more: when
// the handler returns, or later when the handler kept a hold on it (to finish on another
// thread). The listener's network thread writes it, whichever thread let go last. If the peer
// has gone by then, the answer is dropped without an error.
//
// A connection made without a listener (in tests, say) keeps its answer for TakeOutput. The
// calls may come from several threads one after another; they are guarded.
class TConnection
{
public:
    // From the listener: whether the peer has closed or reset, and where the answer goes once the
    // connection is done with.
    using TPeerGone = std::function<bool()>;
    using TFinished = std::function<void(QByteArray output)>;

    TConnection() : m_shared(std::make_shared<TShared>()) {}
    TConnection(TPeerGone peerGone, TFinished finished);
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Queues the text as one framed answer (UTF-8 and the message terminator). Never fails.
    void SendResponse(const QString& text);

    // The framed bytes queued so far, for a caller without a listener.
    QByteArray TakeOutput();

    // The peer has closed its side or reset the connection; false without a listener.
    bool PeerGone() const;

    // A second handle on the same connection: the answer is written only once this one is
    // released too.
    std::shared_ptr<TConnection> Hold() const;

private:
    struct TShared
    {
        ~TShared();
        std::mutex Mutex;
        QByteArray Output; // guarded by Mutex
        TPeerGone PeerGone;
        TFinished Finished;
    };

    explicit TConnection(std::shared_ptr<TShared> shared) : m_shared(std::move(shared)) {}

    std::shared_ptr<TShared> m_shared;
};
