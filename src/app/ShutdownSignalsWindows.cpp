// TShutdownSignals on Windows: Ctrl-C, closing the console, logging off and shutting Windows
// down arrive as console control events, on a thread the system starts for them. Logging off
// and shutting down also reach the top-level windows: the window's application hears them as
// the session manager's request to save, the service through a hidden window of its own.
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

// The service's hidden window. The session's end is sent to top-level windows only (not to
// message-only ones), and a program without one is simply ended. GUI thread only.
HWND g_sessionWindow = nullptr;
constexpr wchar_t SessionWindowClass[] = L"QuorlinStayraDoorlockSession";

const QString SessionEndReason = u"the Windows session is ending"_s;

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
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            Receive(SessionEndReason);
            emit SessionEnding();
        });
    } else {
        // Without captures the lambda is a plain function, and as a member's it may reach the
        // private slot.
        const WNDPROC procedure = [](HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam) -> LRESULT {
            auto* instance =
                reinterpret_cast<TShutdownSignals*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (instance && message == WM_QUERYENDSESSION) {
                instance->Receive(SessionEndReason);
                emit instance->SessionEnding();
                return TRUE;
            }
            // What taskkill sends a program without a console: the service's SIGTERM. The window
            // stays, or the session's end would no longer be heard.
            if (message == WM_CLOSE) {
                if (instance)
                    instance->Receive(u"WM_CLOSE"_s);
                return 0;
            }
            return ::DefWindowProcW(window, message, wParam, lParam);
        };
        const HINSTANCE module = ::GetModuleHandleW(nullptr);
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = module;
        windowClass.lpszClassName = SessionWindowClass;
        // Registered once per process: a later instance finds the class there already.
        ::RegisterClassW(&windowClass);
        g_sessionWindow = ::CreateWindowExW(0, SessionWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                            nullptr, nullptr, module, nullptr);
        if (g_sessionWindow)
            ::SetWindowLongPtrW(g_sessionWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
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
    if (g_sessionWindow) {
        ::DestroyWindow(g_sessionWindow);
        g_sessionWindow = nullptr;
    }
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
