#pragma once

#include "core/EncoderSettings.h"
#include "doorlock/BridgeProcess.h"
#include "doorlock/BridgeProtocol.h"
#include "doorlock/CardWRLibrary.h"
#include "doorlock/WinePrefix.h"

#include <functional>
#include <memory>
#include <optional>

// The lock maker's Windows CardWR.dll, served by cardwr-bridge.exe in a process of its own
// (under Wine on Linux; bridge/README.md), so that a crash or a hang of the vendor's code costs one
// card call, not the program. The bridge is started at once and starts up while the program does;
// the first call waits for it (and for its Wine prefix, made first when missing), starting it again
// (with a pause) as long as Wine turns it away, within StartTimeoutSeconds. A call not answered in
// time, or a bridge that ends, fails that call: the bridge is killed, reaped and a fresh one
// started for the next call, with a log entry. Not thread-safe, like every TCardWRLibrary: the
// driver makes one call at a time.
class TBridgeCardWR : public TCardWRLibrary
{
public:
    using TLog = std::function<void(const QString&)>;

    // bridgePath is the bridge, with CardWR.dll beside it; wineCommand runs it, or when empty
    // (on Windows) the bridge runs by itself.
    TBridgeCardWR(QString bridgePath, QString wineCommand, const TEncoderSettings& settings,
                  TLog log);
    // Closes the bridge's input, which ends it; kills it if it does not end soon.
    ~TBridgeCardWR() override;

    QString Description() const override;
    int W_Card(const TWriteArgs& args) override;
    int R_Card(const QByteArray& port) override;
    int L_Card(const QByteArray& port) override;

private:
    enum class TWait
    {
        Frame,
        TimedOut,
        Ended
    };

    // The call's result; empty when the DLL may have made the call but its answer never came.
    std::optional<int> Call(const QByteArray& name, const QByteArrayList& texts);
    bool UnderWine() const { return !m_wineCommand.isEmpty(); }
    void Launch();
    // Waits for the bridge's ready frame; false (logged) when none comes in time.
    bool AwaitReady();
    // The next frame from the bridge, waiting until the deadline.
    TWait NextFrame(BridgeProtocol::TFrame& frame, const QDeadlineTimer& deadline);
    // Logs why, kills and reaps the bridge, and starts a fresh one.
    void Replace(const QString& why);

    const QString m_bridgePath;
    const QString m_wineCommand;
    const TEncoderSettings m_settings;
    const TLog m_log;
    TWinePrefix m_prefix;
    std::unique_ptr<TBridgeProcess> m_process;
    QByteArray m_received; // bytes of frames not yet taken
    bool m_ready = false;
};
