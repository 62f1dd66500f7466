#pragma once

#include "app/RunMode.h"
#include "core/EncoderSettings.h"
#include "core/ServiceSettings.h"
#include "doorlock/ProgramObjects.h"

#include <QString>
#include <functional>
#include <memory>

class QHostAddress;
class TCardWRLibrary;
class TDoorlockRecordManager;
class TListenerSwitch;
class TLogFile;
class TOption;
class TShutdownSignals;
class TSysOption;
class TTCPServer;
class TVeltraKandorDoorlock;

// The composition root. Builds every shared object in the start-up order, wires the listener to
// the request handler, starts the listener, runs the main window or, as the service, waits for
// the system's stop request, stops the listener and tears everything down in reverse order. The
// settings are never written back. GUI thread only; one per process.
class TDoorlockInterface
{
public:
    // The log, the encoder library, the settings and the record store: what must exist before
    // the application does.
    // A store that cannot be opened is logged and start-up goes on. The encoder library is
    // looked for in programDir; Option.ini, Client.db, Outbox.dat and the log are in dataDir
    // (both end with a separator, and are the same folder unless the program was given one).
    TDoorlockInterface(const QString& programDir, const QString& dataDir);
    // The store, then the log last.
    ~TDoorlockInterface();

    TDoorlockInterface(const TDoorlockInterface&) = delete;
    TDoorlockInterface& operator=(const TDoorlockInterface&) = delete;

    // The application (with widgets for the window only), the device and the listener, then the
    // window or the service; returns the exit status once the listener has stopped and the
    // device was let go.
    int Run(int& argc, char** argv, TRunMode mode);

private:
    // The entry routine: makes the device current, starts the listener through the listener
    // switch made here, runs the window or the service, then stops the listener. Returns the
    // exit status: 1 when a stop request could not stop the listener in time.
    int RunDoorlockInterface(TBaseDoorlock* device, TTCPServer& server, TShutdownSignals& shutdown,
                             TRunMode mode);
    // Shows the main window until a close is allowed, then destroys it. A shutdown signal closes
    // it without the password prompt. True when one did.
    bool RunMainWindow(const TListenerSwitch& listener, TShutdownSignals& shutdown,
                       const std::function<void()>& endSession);
    // The service: returns once the system asks the program to end.
    void AwaitStopRequest(TShutdownSignals& shutdown);
    // Where hotel IT finds why the program went away without anyone at the desk.
    void LogStopRequest(const TShutdownSignals& shutdown);
    // Returns the exit status. A failure after the operator closed the window is shown to the
    // operator, as the window's own errors are; after a stop request it is logged and ends the
    // run with status 1.
    int StopListener(TListenerSwitch& listener, bool stopRequested);
    // Closes the store within a bounded time; when it cannot, logs so and ends the process
    // at once with the exit status.
    void CloseRecordStore(int exitCode);
    // The listener's check of callers by [Service] AllowedHosts (none when everyone may call);
    // entries it cannot read are logged.
    std::function<bool(const QHostAddress&)> MakeAdmission() const;

    std::unique_ptr<TLogFile> m_logFile;
    TEncoderSettings m_encoderSettings;
    std::unique_ptr<TCardWRLibrary> m_cardWR;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TSysOption> m_sysOption;
    TServiceSettings m_serviceSettings;
    std::unique_ptr<TDoorlockRecordManager> m_recordManager;
    TProgramObjects m_objects;
};
