#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Turns the system's stop requests into a Qt signal on the GUI thread, so a service manager,
// Ctrl-C, or Windows logging off or shutting down ends the program through its normal
// tear-down: SIGTERM and SIGINT on Linux, console control events and the session's end on
// Windows (heard by the window's application, or without one by a hidden window of its own,
// which also takes a request to close, as taskkill sends it, for a stop request). Make it after
// the application object. One instance per process; GUI thread only.
class TShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit TShutdownSignals(QObject* parent = nullptr);
    ~TShutdownSignals() override;

    bool Received() const { return m_received; }
    // What the last request was, for the log ("SIGTERM", "Windows is shutting down", ...).
    const QString& Reason() const { return m_reason; }

signals:
    void Requested();
    // Windows only, right after Requested when the session ends (log-off, shut-down): the
    // system ends the process soon after this returns, before the window's own tear-down can
    // run, so what must happen before the end happens in the slots, at once.
    void SessionEnding();

private:
    void ReadSignal(); // Linux: what the signal handler wrote
    void Receive(const QString& reason);

    QSocketNotifier* m_notifier = nullptr;
    bool m_received = false;
    QString m_reason;
};
