/*
 * Starts Xvfb, learns its display number from what it prints, and points DISPLAY at it; the
 * destructor stops the server. The window helpers each run one xdotool process against that
 * display and turn its exit into a boolean. RequestClose talks to the server directly through
 * Xlib.
 */
#include "VirtualDisplay.h"

#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

TVirtualDisplay::TVirtualDisplay()
{
    // -displayfd: the server picks a free display number and writes it once it accepts clients.
    QString error;
    if (!m_server.Start(QStandardPaths::findExecutable(u"Xvfb"_s),
                        {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s,
                         u"-nolisten"_s, u"tcp"_s},
                        error)) {
        m_problem = error;
        return;
    }
    // Waits up to 20 seconds for the line with the number; Poll returning true ends the wait
    // early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_server.Out().contains('\n') && std::chrono::steady_clock::now() < deadline) {
        if (m_server.Poll())
            break;
        m_server.WaitForOutput(100);
    }
    const QByteArray number = m_server.Out().trimmed();
    // No number means the server ended or did not answer in time; its standard error then says
    // why.
    if (number.isEmpty()) {
        m_problem = u"Xvfb did not start: "_s + QString::fromLocal8Bit(m_server.Err());
        return;
    }
    // A printed 5 becomes :5; setenv overwrites any DISPLAY already set.
    m_name = u':' + QString::fromLatin1(number);
    ::setenv("DISPLAY", qPrintable(m_name), 1);
}

TVirtualDisplay::~TVirtualDisplay()
{
    m_server.Signal(SIGTERM);
    // The server gets five seconds to end on SIGTERM before it is killed.
    if (!m_server.WaitForEnd(5000))
        m_server.Kill();
}

bool TVirtualDisplay::Xdotool(const QStringList& arguments, QString* output, int timeoutMs)
{
    TChildProcess xdotool;
    QString error;
    if (!xdotool.Start(QStandardPaths::findExecutable(u"xdotool"_s), arguments, error))
        return false;
    // A hung xdotool is killed and counts as a failure, as do a failed start and a nonzero exit.
    if (!xdotool.WaitForEnd(timeoutMs)) {
        xdotool.Kill();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(xdotool.Out()).trimmed();
    return xdotool.ExitedNormally() && xdotool.ExitCode() == 0;
}

QString TVirtualDisplay::WaitForWindow(const QString& titlePattern, int timeoutMs)
{
    QString windows;
    if (!Xdotool({u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, titlePattern},
                 &windows, timeoutMs))
        return QString();
    // search --sync waits until a match exists; several matches come one id per line, and the
    // first is taken.
    return windows.section(u'\n', 0, 0);
}

bool TVirtualDisplay::Focus(const QString& window)
{
    return Xdotool({u"windowfocus"_s, u"--sync"_s, window});
}

bool TVirtualDisplay::Keys(const QStringList& keys)
{
    // A pause between keys lets a menu that the previous key opened take the next one.
    for (const QString& key : keys) {
        if (!Xdotool({u"key"_s, key}))
            return false;
        QThread::msleep(300);
    }
    return true;
}

bool TVirtualDisplay::Type(const QString& text)
{
    // 50 ms pass between typed characters.
    return Xdotool({u"type"_s, u"--delay"_s, u"50"_s, text});
}

bool TVirtualDisplay::RequestClose(const QString& window)
{
    Display* display = XOpenDisplay(qPrintable(m_name));
    if (!display)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    // xdotool prints window ids in decimal; a string that does not read as a number gives 0.
    event.xclient.window = Window(window.toULong());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The event goes to the window itself with no event mask, as WM_PROTOCOLS messages are
    // delivered. XCloseDisplay flushes it before the connection closes, and a zero status means it
    // could not be sent.
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return sent != 0;
}
