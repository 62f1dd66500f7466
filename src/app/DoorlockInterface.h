#pragma once

#include "core/EncoderSettings.h"
#include "core/ServiceSettings.h"
#include "doorlock/ProgramObjects.h"

#include <QString>
#include <functional>
#include <memory>

class QApplication;
class QHostAddress;
class TCardWRLibrary;
class TDoorlockRecordManager;
class TLogFile;
class TOption;
class TShutdownSignals;
class TSysOption;
class TTCPServer;
class TVeltraKandorDoorlock;

// The composition root. Builds every shared object in the start-up order, wires the listener to
// the request handler, runs the main window and tears everything down in reverse order. The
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

    // The application, the device, the listener and the main window; returns the exit status
    // once the window was closed and the device let go.
    int Run(int& argc, char** argv);

private:
    // The entry routine: makes the device current, creates the main window (which starts the
    // listener through the listener switch made here), shows it until a close is allowed, then
    // destroys it (which stops the listener). A shutdown signal closes the window without the
    // password prompt. Returns the exit status: 1 when the listener could not be stopped.
    int RunDoorlockInterface(TBaseDoorlock* device, TTCPServer& server, TShutdownSignals& shutdown);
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
