#include "service/TCPServer.h"

#include "core/DoorlockError.h"
#include "service/NetworkLoop.h"
#include "service/RequestDecoder.h"
#include "service/ServingThreads.h"
#include "service/SocketIo.h"

#include <QTcpServer>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int ListenBacklog = 15;
// How long Deactivate waits for the connections still being served.
constexpr std::chrono::milliseconds DeactivationWait{5000};

// Binds and listens; the network thread accepts by itself, because QTcpServer retries an
// accept that fails for want of descriptors at once, in a busy loop.
class TListeningSocket : public QTcpServer
{
protected:
    void incomingConnection(qintptr socket) override { SocketIo::Close(socket); }
};

// The procedure's failure ends its connection and nothing else; whatever it sent before
// failing still goes out, and the reason reaches the log.
void Serve(const TTCPServer::TExecute& execute, const TTCPServer::TReport& report,
           TConnection& connection, const QByteArray& body)
{
    try {
        execute(connection, DecodeRequest(body));
    } catch (...) {
        if (report)
            report(u"request ended without an answer: "_s +
                   ExceptionText(std::current_exception()));
    }
}

} // namespace

TTCPServer::TTCPServer(TExecute execute, TAdmit admit, TReport report)
    : m_serving(std::make_unique<TServingThreads>(ServingThreadCount))
{
    TServingThreads& serving = *m_serving;
    m_network = std::make_shared<TNetworkLoop>(
        [&serving, execute = std::move(execute),
         report = std::move(report)](QByteArray body, std::shared_ptr<TConnection> connection) {
            serving.Post(
                [&execute, &report, body = std::move(body), connection = std::move(connection)] {
                    Serve(execute, report, *connection, body);
                });
        },
        std::move(admit));
    m_network->Start();
}

TTCPServer::~TTCPServer()
{
    try {
        Deactivate();
    } catch (const DoorlockError&) {
        // A timeout is not news during destruction: the serving threads are waited for below.
    }
    // The requests being served finish and their answers are written; those still waiting are
    // dropped, and their connections close.
    m_serving.reset();
    m_network->Stop();
}

void TTCPServer::Activate(quint16 port)
{
    if (m_active)
        return;
    auto listener = std::make_unique<TListeningSocket>();
    listener->setListenBacklogSize(ListenBacklog);
    if (!listener->listen(QHostAddress::AnyIPv4, port)) {
        m_portInUse = listener->serverError() == QAbstractSocket::AddressInUseError;
        throw DoorlockError(m_portInUse
                                ? u"Could not bind socket. Address and port are already in use."_s
                                : listener->errorString());
    }
    m_portInUse = false;
    listener->pauseAccepting();
    m_listener = std::move(listener);
    m_network->StartAccepting(m_listener->socketDescriptor());
    m_active = true;
    m_port = m_listener->serverPort();
}

void TTCPServer::Deactivate()
{
    if (!m_active)
        return;
    m_active = false;
    m_port = 0;
    m_network->StopAccepting();
    m_listener.reset();
    // A condition-variable wait, woken whenever a connection closes.
    const auto deadline = std::chrono::steady_clock::now() + DeactivationWait;
    if (!m_network->WaitUntilAllClosed(deadline))
        throw DoorlockError(u"Terminate Thread Timeout"_s);
}

int TTCPServer::ConnectionCount() const
{
    return m_network->OpenCount();
}
