/*
 * Routes SIGTERM and SIGINT to the GUI thread through a socket pair: the handler writes the signal
 * number as one byte, and a notifier on the read end calls ReadSignal, which records the reason
 * and emits Requested. If the pair cannot be made, no handler is installed.
 */
#include "app/ShutdownSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The write end is all a signal handler may touch.
int g_signalPipe[2] = {-1, -1};

extern "C" void onShutdownSignal(int number)
{
    const char byte = static_cast<char>(number);
    // The handler does nothing but write, which may be called from a signal handler; on a full
    // non-blocking socket the byte is dropped, and the bytes already waiting still wake the
    // reader.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

TShutdownSignals::TShutdownSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TShutdownSignals::ReadSignal);

    struct sigaction action = {};
    action.sa_handler = onShutdownSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TShutdownSignals::~TShutdownSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    delete m_notifier;
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TShutdownSignals::ReadSignal()
{
    char buffer[16];
    char last = 0;
    // Reads every waiting byte so the notifier stops firing; SIGINT then SIGTERM reports SIGTERM.
    for (ssize_t n; (n = ::read(g_signalPipe[0], buffer, sizeof buffer)) > 0;)
        last = buffer[n - 1];
    Receive(last == SIGINT ? u"SIGINT"_s : u"SIGTERM"_s);
}

void TShutdownSignals::Receive(const QString& reason)
{
    m_received = true;
    m_reason = reason;
    emit Requested();
}
