#pragma once

#include "support/ChildProcess.h"

#include <QString>
#include <QStringList>

// A private X server (Xvfb) for driving the real program's window as an operator would: keys
// through xdotool, a close request as a window manager sends it for the close box or Alt+F4.
// Sets DISPLAY for this process, so children started afterwards use it. Not thread-safe.
class TVirtualDisplay
{
public:
    TVirtualDisplay();
    ~TVirtualDisplay();

    TVirtualDisplay(const TVirtualDisplay&) = delete;
    TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

    // False when Xvfb could not be started; Problem() then says why.
    bool IsRunning() const { return !m_name.isEmpty(); }
    QString Problem() const { return m_problem; }

    // The id of the first visible window whose title matches the pattern, waiting for it
    // to appear; empty when none did within the timeout.
    QString WaitForWindow(const QString& titlePattern, int timeoutMs = 20000);
    // Gives the window the keyboard focus (there is no window manager to do it).
    bool Focus(const QString& window);
    // Presses each key combination in turn (xdotool names: "alt+f", "x", "Return").
    bool Keys(const QStringList& keys);
    bool Type(const QString& text);
    // WM_DELETE_WINDOW: what a window manager sends for the close box or Alt+F4.
    bool RequestClose(const QString& window);

private:
    bool Xdotool(const QStringList& arguments, QString* output = nullptr, int timeoutMs = 20000);

    TChildProcess m_server;
    QString m_name;
    QString m_problem;
};
