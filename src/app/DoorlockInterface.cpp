#include "app/DoorlockInterface.h"

#include "app/ProgramFolders.h"
#include "app/ProgramLook.h"
#include "app/ShutdownSignals.h"
#include "core/DateTime.h"
#include "core/DoorlockError.h"
#include "core/EncoderSettings.h"
#include "core/LogFile.h"
#include "core/Option.h"
#include "core/OrderedQueue.h"
#include "core/PrivateProfile.h"
#include "core/SysOption.h"
#include "doorlock/CardWRLibrary.h"
#include "doorlock/VeltraKandorDoorlock.h"
#include "gui/MainForm.h"
#include "gui/MessageBox.h"
#include "gui/OptionForm.h"
#include "records/DoorlockRecordManager.h"
#include "service/AllowedHosts.h"
#include "service/DoorlockMessageHandler.h"
#include "service/FileDescriptorLimit.h"
#include "service/ListenerSwitch.h"
#include "service/PeerAdmission.h"
#include "service/TCPServer.h"

#include <QApplication>
#include <QDate>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long the end of the program waits for the record store to close.
constexpr std::chrono::milliseconds StoreCloseWait{3000};

// An error's text as the log and the console give it.
QString ErrorMessage(const std::exception& error)
{
    const auto* doorlockError = dynamic_cast<const DoorlockError*>(&error);
    return doorlockError ? doorlockError->message() : QString::fromLocal8Bit(error.what());
}

std::unique_ptr<TDoorlockRecordManager> OpenRecordStore(TLogFile& log, const QString& siteIni,
                                                        const QString& dataDir)
{
    std::unique_ptr<TDoorlockRecordManager> store;
    try {
        store = std::make_unique<TDoorlockRecordManager>(log);
        store->Open(TDatabaseSettings::Load(siteIni, dataDir));
    } catch (const std::exception& error) {
        log.WriteLog(ErrorMessage(error));
    }
    return store;
}

} // namespace

TDoorlockInterface::TDoorlockInterface(const QString& programDir, const QString& dataDir)
{
    const QString iniPath = dataDir + u"Option.ini"_s;

    m_logFile = std::make_unique<TLogFile>(TLogFile::PathFor(dataDir, QDate::currentDate()));
    // The run's first entries say where its code and its data are, and which encoder library
    // writes its cards.
    m_logFile->WriteLog(u"program folder: "_s + programDir + u", data folder: "_s + dataDir);
    // A save the last run did not finish is undone before anything is read.
    if (const QString restored = TPrivateProfile(iniPath).RestoreInterruptedSave();
        !restored.isNull())
        m_logFile->WriteLog(restored);
    // Which file each setting comes from, and what in them is not used, before anything is read.
    const TSettingsFiles settingsFiles =
        TSettingsFiles::Find(ProgramFolders::SiteSettingsFile(programDir), programDir, dataDir);
    for (const QString& notice : settingsFiles.Notices)
        m_logFile->WriteLog(notice);
    // Read once, like the other settings; the program never writes the [Encoder] section.
    m_encoderSettings = TEncoderSettings::Load(settingsFiles);
    m_cardWR =
        TCardWRLibrary::Open(programDir, m_encoderSettings,
                             [log = m_logFile.get()](const QString& text) { log->WriteLog(text); });
    m_logFile->WriteLog(u"encoder library: "_s + m_cardWR->Description());
    if (const QString problem = m_cardWR->Problem(); !problem.isEmpty()) {
        m_logFile->WriteLog(problem);
        QTextStream(stderr) << problem << Qt::endl;
    }
    m_option = std::make_unique<TOption>(iniPath);
    m_option->Load();
    m_sysOption = std::make_unique<TSysOption>(iniPath);
    m_sysOption->Load();
    m_serviceSettings = TServiceSettings::Load(settingsFiles);
    QStringList read = {iniPath};
    if (!settingsFiles.Site.isEmpty() && QFileInfo(settingsFiles.Site) != QFileInfo(iniPath))
        read << settingsFiles.Site;
    for (const QString& file : read) {
        if (const QString problem = TPrivateProfile(file).ReadProblem(); !problem.isNull())
            m_logFile->WriteLog(problem);
    }
    m_recordManager = OpenRecordStore(*m_logFile, settingsFiles.Site, dataDir);

    m_objects.LogFile = m_logFile.get();
    m_objects.Option = m_option.get();
    m_objects.SysOption = m_sysOption.get();
    m_objects.RecordManager = m_recordManager.get();
    m_objects.RefuseImplausibleTimes = m_encoderSettings.RefuseImplausibleTimes;
    m_objects.MaxStayDays = m_encoderSettings.MaxStayDays;
}

TDoorlockInterface::~TDoorlockInterface()
{
    m_recordManager.reset();
    m_sysOption.reset();
    m_option.reset();
    m_cardWR.reset();
    m_logFile.reset();
}

int TDoorlockInterface::Run(int& argc, char** argv, TRunMode mode)
{
    // The service runs on the core application: it needs neither a display nor a platform
    // plugin, so it starts wherever the system starts it.
    std::unique_ptr<QCoreApplication> application;
    QApplication* windowed = nullptr;
    if (mode == TRunMode::Window) {
        auto gui = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        windowed = gui.get();
        application = std::move(gui);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
        // What it says on the console carries the name the window would give it.
        QCoreApplication::setApplicationName(TMainForm::Title());
    }
    // Every date-time text of requests, card files, dialogs and the log relies on these,
    // whatever the machine's regional settings say; they never change afterwards.
    DateTime::FixProcessFormats(TFormatSettings::Fixed());
    if (windowed)
        ProgramLook::Apply(*windowed);
    RaiseFileDescriptorLimit();
    TShutdownSignals shutdown;

    auto doorlock = std::make_unique<TVeltraKandorDoorlock>(*m_option, *m_logFile, *m_cardWR);
    // Only the window's Options command shows it.
    if (windowed)
        doorlock->SetOptionsDialog([this] { ShowOptionForm(*m_option, m_logFile.get()); });
    doorlock->SetVerifyAfterWrite(m_encoderSettings.VerifyAfterWrite);
    doorlock->OpenPort();

    int exitCode = 0;
    {
        // One handler serves every request. The queue is made after it, since its jobs use
        // it, and before the server, so it outlives the threads that hand it card steps; it
        // ends before the device does.
        const TDoorlockMessageHandler handler(m_objects);
        TOrderedQueue encoderQueue(std::chrono::seconds(m_serviceSettings.QueueSeconds));
        m_objects.EncoderQueue = &encoderQueue;
        TTCPServer server(
            [&handler](TConnection& connection, const QString& request) {
                handler.HandleMessage(connection, request);
            },
            MakeAdmission(), [log = m_logFile.get()](const QString& line) { log->WriteLog(line); });
        try {
            exitCode = RunDoorlockInterface(doorlock.get(), server, shutdown, mode);
        } catch (const std::exception& error) {
            // Where hotel IT looks first, before the status that a service manager notices.
            const QString message = ErrorMessage(error);
            m_logFile->WriteLog(message);
            QTextStream(stderr) << ApplicationTitle() << ": " << message << Qt::endl;
            exitCode = 1;
        }
    }
    m_objects.EncoderQueue = nullptr;
    m_objects.CurrentDoorlock = nullptr;
    doorlock->ClosePort();
    doorlock.reset();
    CloseRecordStore(exitCode);
    return exitCode;
}

void TDoorlockInterface::CloseRecordStore(int exitCode)
{
    if (!m_recordManager || m_recordManager->Close(StoreCloseWait))
        return;
    // A database server that stopped answering must not keep the program alive. Every card
    // step has settled its writes, so what is not stored is in the outbox; the store's thread,
    // stuck in the driver, can be neither ended nor released, so the process ends around it.
    m_logFile->WriteLog(u"record store did not close within "_s +
                        QString::number(StoreCloseWait.count()) +
                        u" ms; writes not stored are kept in the outbox"_s);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

std::function<bool(const QHostAddress&)> TDoorlockInterface::MakeAdmission() const
{
    // Nobody has yet said who may issue keys (a fresh installation): whoever reaches the port
    // may, and whoever looks at the log should learn it at every start.
    if (m_serviceSettings.AllowedHosts.trimmed().isEmpty()) {
        const QString warning =
            u"[Service] AllowedHosts is empty: every host that reaches the port may issue keys"_s;
        m_logFile->WriteLog(warning);
        QTextStream(stderr) << warning << Qt::endl;
    }
    const TAllowedHosts hosts = TAllowedHosts::Parse(m_serviceSettings.AllowedHosts);
    for (const QString& line : hosts.RejectionLines())
        m_logFile->WriteLog(line);
    // A list was written but nothing in it can be used: nobody may call, and whoever wrote it
    // must learn why every caller is turned away.
    if (hosts.AllowsNobody()) {
        const QString warning =
            u"[Service] AllowedHosts names no usable address: every caller is refused"_s;
        m_logFile->WriteLog(warning);
        QTextStream(stderr) << warning << Qt::endl;
    }
    if (hosts.AllowsEveryone())
        return {};
    TLogFile* const log = m_logFile.get();
    auto admission = std::make_shared<TPeerAdmission>(
        hosts, *m_objects.Clock, [log](const QString& line) { log->WriteLog(line); });
    return [admission](const QHostAddress& peer) { return admission->Admit(peer); };
}

int TDoorlockInterface::RunDoorlockInterface(TBaseDoorlock* device, TTCPServer& server,
                                             TShutdownSignals& shutdown, TRunMode mode)
{
    m_objects.CurrentDoorlock = device;
    TListenerSwitch listener(server, *m_sysOption, m_logFile.get(), m_objects.EncoderQueue);
    // Connections made for this run end with it, before the listener goes.
    const QObject run;
    // Windows ends the process soon after its session ends, wherever its tear-down has got to:
    // the card being written is answered, the callers still waiting get their failure, the
    // store is closed (every answered card's record is stored or in the synced outbox), and
    // the program ends itself, before the windows go away under it.
    const auto endSession = [this, &listener] {
        int exitCode = 0;
        try {
            listener.Stop();
        } catch (const DoorlockError& error) {
            m_logFile->WriteLog(error.message());
            exitCode = 1;
        }
        CloseRecordStore(exitCode);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exitCode);
    };
    // The window's tear-down takes over once the window exists: a session that ends while a
    // box of its creation is open closes the box, and the window goes as on any stop.
    if (mode == TRunMode::Service)
        QObject::connect(&shutdown, &TShutdownSignals::SessionEnding, &run, endSession);
    // Before any window exists. A port that cannot be used is logged by the switch; the window
    // shows it in a box as it opens, and the operator can change the port there. Nobody sees a
    // service that does not listen: it ends with the message, and its manager shows the failure.
    try {
        listener.Start();
    } catch (const DoorlockError& error) {
        if (mode == TRunMode::Service) {
            QTextStream(stderr) << ApplicationTitle() << ": " << ErrorBoxText(error.message())
                                << Qt::endl;
            return 1;
        }
    }
    bool stopRequested = true;
    if (mode == TRunMode::Window) {
        // Boxes shown while the window is being created (a port in use), and after it has gone,
        // close too.
        QObject::connect(&shutdown, &TShutdownSignals::Requested, &run,
                         [] { CloseModalWindows(nullptr); });
        stopRequested = RunMainWindow(listener, shutdown, endSession);
    } else {
        AwaitStopRequest(shutdown);
    }
    return StopListener(listener, stopRequested);
}

bool TDoorlockInterface::RunMainWindow(const TListenerSwitch& listener, TShutdownSignals& shutdown,
                                       const std::function<void()>& endSession)
{
    auto form = std::make_unique<TMainForm>(m_objects, listener);
    QObject::connect(&shutdown, &TShutdownSignals::SessionEnding, form.get(), endSession);
    form->ShowAllowedHosts(TAllowedHosts::Parse(m_serviceSettings.AllowedHosts));
    form->ShowEncoderLibrary(m_cardWR->Description(), m_cardWR->Problem());
    // The operator sees at once when no card can be written.
    if (const QString problem = m_cardWR->Problem(); !problem.isEmpty())
        form->ShowNotice(problem);
    QObject::connect(&shutdown, &TShutdownSignals::Requested, form.get(),
                     [this, &shutdown] { LogStopRequest(shutdown); });
    QObject::connect(&shutdown, &TShutdownSignals::Requested, form.get(),
                     &TMainForm::CloseWithoutPassword);
    if (shutdown.Received()) {
        LogStopRequest(shutdown);
        form->CloseWithoutPassword();
    }
    form->ShowModal();
    // A second signal while the window goes away only closes boxes.
    QObject::disconnect(&shutdown, &TShutdownSignals::Requested, form.get(), nullptr);
    form.reset();
    return shutdown.Received();
}

void TDoorlockInterface::AwaitStopRequest(TShutdownSignals& shutdown)
{
    if (!shutdown.Received()) {
        QEventLoop loop;
        QObject::connect(&shutdown, &TShutdownSignals::Requested, &loop, &QEventLoop::quit);
        loop.exec();
    }
    LogStopRequest(shutdown);
}

void TDoorlockInterface::LogStopRequest(const TShutdownSignals& shutdown)
{
    m_logFile->WriteLog(u"stop requested ("_s + shutdown.Reason() +
                        u"): closing without asking for the password"_s);
}

int TDoorlockInterface::StopListener(TListenerSwitch& listener, bool stopRequested)
{
    try {
        listener.Stop();
        return 0;
    } catch (const std::exception& error) {
        if (!stopRequested) {
            // The operator who closed the window is there to read it, as any error of the
            // window's.
            const auto* doorlockError = dynamic_cast<const DoorlockError*>(&error);
            ShowErrorBox(nullptr, doorlockError ? OperatorText(*doorlockError)
                                                : QString::fromLocal8Bit(error.what()));
            return 0;
        }
        // The system ended us while a request still held the encoder: say so where hotel IT
        // looks, and end with a status that a service manager notices. No box: nobody would
        // close it.
        const QString message = ErrorMessage(error);
        m_logFile->WriteLog(message);
        QTextStream(stderr) << ApplicationTitle() << ": " << message << Qt::endl;
        return 1;
    }
}
