#include "service/ListenerSwitch.h"

#include "core/DoorlockError.h"
#include "core/LogFile.h"
#include "core/OrderedQueue.h"
#include "core/SysOption.h"
#include "service/TCPServer.h"

#include <QTextStream>

using namespace Qt::Literals::StringLiterals;

TListenerSwitch::TListenerSwitch(TTCPServer& server, const TSysOption& sysOption, TLogFile* log,
                                 TOrderedQueue* cardQueue)
    : m_server(server), m_sysOption(sysOption), m_log(log), m_cardQueue(cardQueue)
{}

void TListenerSwitch::Start()
{
    const int port = m_sysOption.DoorlockPortNo();
    m_port = port;
    m_problem.clear();
    try {
        // A number outside the port range would otherwise be cut to 16 bits and listen
        // somewhere nobody looks (0 even on a random port).
        if (port < 1 || port > 65535) {
            m_state = TState::PortOutOfRange;
            throw DoorlockError(
                u"Could not bind socket. DoorlockPortNo %1 is not a port number from 1 to 65535."_s
                    .arg(port));
        }
        if (m_cardQueue)
            m_cardQueue->Open();
        try {
            m_server.Activate(static_cast<quint16>(port));
        } catch (const DoorlockError&) {
            m_state = m_server.PortWasInUse() ? TState::PortInUse : TState::BindFailed;
            throw;
        }
    } catch (const DoorlockError& error) {
        // The window's box goes when it is closed; hotel IT looks in the log afterwards.
        if (m_log)
            m_log->WriteLog(error.message());
        m_problem = error.message();
        throw;
    }
    m_state = TState::Listening;
    m_port = m_server.Port();
    QTextStream(stdout) << "Listening for door requests on port " << m_server.Port() << Qt::endl;
}

void TListenerSwitch::Stop()
{
    // Not listening any more even when requests outlast the wait.
    m_state = TState::Stopped;
    // A card started now could not be answered before the connections close.
    if (m_cardQueue)
        m_cardQueue->Close();
    m_server.Deactivate();
}
