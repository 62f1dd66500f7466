#pragma once

class TLogFile;
class TOrderedQueue;
class TSysOption;
class TTCPServer;

// What the main window asks for when it is created and destroyed: the door-lock listener on the
// port of the settings, started and stopped. Made by the composition root, which owns the
// listener. GUI thread only.
class TListenerSwitch
{
public:
    // The card queue, when given, takes card steps only while the listener is on.
    TListenerSwitch(TTCPServer& server, const TSysOption& sysOption, TLogFile* log,
                    TOrderedQueue* cardQueue = nullptr);

    // Listens on DoorlockPortNo and says so on standard output ("Listening for door requests on
    // port N"). A port outside 1 to 65535 or one that cannot be bound throws DoorlockError,
    // written to the log first.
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

private:
    TTCPServer& m_server;
    const TSysOption& m_sysOption;
    TLogFile* m_log;            // may be null
    TOrderedQueue* m_cardQueue; // may be null
    TState m_state = TState::Stopped;
    int m_port = 0;
};
