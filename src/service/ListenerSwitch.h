#pragma once

#include <QString>

class TLogFile;
class TOrderedQueue;
class TSysOption;
class TTCPServer;

// The door-lock listener on the port of the settings, started and stopped. The composition root
// owns both: it starts the listener before any window exists and stops it once the window has
// gone, or on the stop request when it runs without one; the window only shows how it went.
// GUI thread only.
class TListenerSwitch
{
public:
    // The card queue, when given, takes card steps only while the listener is on.
    TListenerSwitch(TTCPServer& server, const TSysOption& sysOption, TLogFile* log,
                    TOrderedQueue* cardQueue = nullptr);

    // Listens on DoorlockPortNo and says so on standard output ("Listening for door requests on
    // port N"). A port outside 1 to 65535 or one that cannot be bound throws DoorlockError,
    // written to the log first and kept as Problem.
    void Start();
    // Closes the card queue first, so that requests still waiting for the encoder are answered
    // with their failure at once and only the card being written is waited for. Throws
    // DoorlockError "Terminate Thread Timeout" when requests being served outlast the
    // listener's wait.
    void Stop();

    TTCPServer& Server() { return m_server; }

    // How the last Start or Stop left the listener, for the window's status line.
    enum class TState
    {
        Stopped,
        Listening,
        PortOutOfRange,
        PortInUse,
        BindFailed,
    };
    TState State() const { return m_state; }
    // The port listened on, or the one of the settings that could not be used.
    int Port() const { return m_port; }
    // Why the last Start failed; empty once it succeeded, and before any.
    const QString& Problem() const { return m_problem; }

private:
    TTCPServer& m_server;
    const TSysOption& m_sysOption;
    TLogFile* m_log;            // may be null
    TOrderedQueue* m_cardQueue; // may be null
    TState m_state = TState::Stopped;
    int m_port = 0;
    QString m_problem;
};
