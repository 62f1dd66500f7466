#pragma once

#include "doorlock/BridgeProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The Wine prefix the encoder bridge runs in, made when it is missing: Wine's wineboot runs as
// a child (about 20 s) while the program goes on, and callers wait for it within a deadline of
// their own. A prefix that cannot be made is logged once, with the command that makes it by
// hand. Not thread-safe, like the bridge that owns it.
class TWinePrefix
{
public:
    enum class TState
    {
        Ready,  // it exists
        Making, // wineboot is still at work
        Failed  // it could not be made, and nobody has made it since
    };
    using TLog = std::function<void(const QString&)>;

    // environment: the NAME=value entries Wine runs with (WINEPREFIX among them).
    TWinePrefix(QString path, QString wineCommand, QStringList environment, TLog log);

    // Starts making the prefix when it is missing; what it is now.
    TState Prepare();
    // Waits until the prefix is made or the deadline has passed.
    TState Await(const QDeadlineTimer& deadline);

private:
    void Start();
    void Finish();
    void Fail(const QString& why);

    const QString m_path;
    const QString m_wineCommand;
    const QStringList m_environment;
    const TLog m_log;
    TState m_state = TState::Ready;
    std::unique_ptr<TBridgeProcess> m_wineboot;
    QElapsedTimer m_clock;
};
