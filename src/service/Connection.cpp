/*
 * Every handle made by Hold shares one TShared. The last handle to go destroys it, and its
 * destructor hands the collected output to Finished, so the answer leaves exactly once.
 */
#include "service/Connection.h"

#include "service/RequestDecoder.h"

#include <utility>

TConnection::TConnection(TPeerGone peerGone, TFinished finished)
    : m_shared(std::make_shared<TShared>())
{
    m_shared->PeerGone = std::move(peerGone);
    m_shared->Finished = std::move(finished);
}

TConnection::TShared::~TShared()
{
    // A connection made without a listener has no Finished, so its output simply goes with it.
    if (Finished)
        Finished(std::move(Output));
}

void TConnection::SendResponse(const QString& text)
{
    const QByteArray framed = EncodeResponse(text);
    std::lock_guard lock(m_shared->Mutex);
    m_shared->Output.append(framed);
}

QByteArray TConnection::TakeOutput()
{
    std::lock_guard lock(m_shared->Mutex);
    return std::exchange(m_shared->Output, {});
}

bool TConnection::PeerGone() const
{
    return m_shared->PeerGone && m_shared->PeerGone();
}

std::shared_ptr<TConnection> TConnection::Hold() const
{
    return std::shared_ptr<TConnection>(new TConnection(m_shared));
}
