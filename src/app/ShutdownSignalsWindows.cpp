// TShutdownSignals on Windows: Ctrl-C, closing the console, logging off and shutting Windows
// down arrive as console control events, on a thread the system starts for them. Logging off
// and shutting down also reach the windows, as the session manager's request to save.
#include "app/ShutdownSignals.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QSessionManager>

#include <mutex>
#include <windows.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The handler reaches the one instance through these; the mutex keeps the instance alive
// while a request is posted to it.
std::mutex g_instanceMutex;
TShutdownSignals* g_instance = nullptr;
// Set once the instance is gone, that is once the program has torn down.
HANDLE g_tornDown = nullptr;

// Windows ends the process as soon as the handler of a close, log-off or shut-down event
// returns, and anyway after about five seconds: the handler waits for the tear-down, a little
// less than that.
constexpr DWORD TearDownWaitMs = 4500;

QString EventName(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return u"Ctrl-C"_s;
    case CTRL_BREAK_EVENT:
        return u"Ctrl-Break"_s;
    case CTRL_CLOSE_EVENT:
        return u"the console was closed"_s;
    case CTRL_LOGOFF_EVENT:
        return u"the user is logging off"_s;
    case CTRL_SHUTDOWN_EVENT:
        return u"Windows is shutting down"_s;
    default:
        return u"console event "_s + QString::number(event);
    }
}

} // namespace

TShutdownSignals::TShutdownSignals(QObject* parent) : QObject(parent)
{
    // Answered at once, while Windows waits: the window closes without asking for the password,
    // and what must be done before Windows ends the process is done before this returns.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            Receive(u"the Windows session is ending"_s);
            emit SessionEnding();
        });
    std::lock_guard lock(g_instanceMutex);
    g_instance = this;
    if (g_tornDown) {
        // The handler is registered once per process and stays: with no instance it passes
        // the event on to the system's own handler.
        ::ResetEvent(g_tornDown);
        return;
    }
    g_tornDown = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A member's lambda may reach the private slot; without captures it is a plain function.
    const auto handler = [](DWORD event) -> BOOL {
        {
            std::lock_guard handlerLock(g_instanceMutex);
            if (!g_instance)
                return FALSE;
            QMetaObject::invokeMethod(
                g_instance, [instance = g_instance, event] { instance->Receive(EventName(event)); },
                Qt::QueuedConnection);
        }
        if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
            ::WaitForSingleObject(g_tornDown, TearDownWaitMs);
        return TRUE;
    };
    ::SetConsoleCtrlHandler(handler, TRUE);
}

TShutdownSignals::~TShutdownSignals()
{
    std::lock_guard lock(g_instanceMutex);
    g_instance = nullptr;
    if (g_tornDown)
        ::SetEvent(g_tornDown);
}

void TShutdownSignals::Receive(const QString& reason)
{
    m_received = true;
    m_reason = reason;
    emit Requested();
}
