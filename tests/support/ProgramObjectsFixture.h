#pragma once

#include "core/EncoderSettings.h"
#include "core/LogFile.h"
#include "core/Option.h"
#include "core/OrderedQueue.h"
#include "core/SysOption.h"
#include "doorlock/ProgramObjects.h"
#include "doorlock/VeltraKandorDoorlock.h"
#include "records/DatabaseSettings.h"
#include "records/DoorlockRecordManager.h"
#include "support/SimulatorLibrary.h"

#include <QDir>
#include <QString>
#include <memory>

// The shared objects as start-up builds them, over the files of one folder: the log, the
// settings from its Option.ini, the record store on its Client.db, the encoder driver over the
// simulator, and an encoder queue that lets card work wait as long as it takes. Objects is what
// the code under test is handed, with the card checks of the [Encoder] section set as start-up
// sets them; it stays at one address. Torn down in reverse order.
class TProgramObjectsFixture
{
public:
    struct TSetup
    {
        QString LogName = QStringLiteral("20240305.LOG");
        const TClock* LogClock = &TClock::System();
        const TClock* Clock = &TClock::System();
        bool Store = true;
        int StoreWaitMs = 0; // > 0: the store's lock and answer waits
        bool Outbox = false; // keeps refused writes in the folder's Outbox.dat
    };

    TProgramObjectsFixture(const QString& folder, const TSetup& setup)
    {
        const QDir dir(folder);
        const QString ini = dir.filePath(QStringLiteral("Option.ini"));
        Log = std::make_unique<TLogFile>(dir.filePath(setup.LogName), *setup.LogClock);
        Option = std::make_unique<TOption>(ini);
        Option->Load();
        SysOption = std::make_unique<TSysOption>(ini);
        SysOption->Load();
        if (setup.Store) {
            Store = std::make_unique<TDoorlockRecordManager>(*Log);
            TDatabaseSettings settings = TDatabaseSettings::BesideProgram(folder + u'/');
            if (setup.StoreWaitMs > 0)
                settings.LockTimeoutMs = settings.AnswerWaitMs = setup.StoreWaitMs;
            if (setup.Outbox)
                settings.OutboxPath = dir.filePath(QStringLiteral("Outbox.dat"));
            Store->Open(settings);
        }
        Doorlock = std::make_unique<TVeltraKandorDoorlock>(*Option, *Log, *CardWR);
        const TEncoderSettings encoder = TEncoderSettings::Load(TSettingsFiles::OneFile(ini));
        Doorlock->SetVerifyAfterWrite(encoder.VerifyAfterWrite);
        Objects.RefuseImplausibleTimes = encoder.RefuseImplausibleTimes;
        Objects.MaxStayDays = encoder.MaxStayDays;
        Objects.LogFile = Log.get();
        Objects.Option = Option.get();
        Objects.SysOption = SysOption.get();
        Objects.RecordManager = Store.get();
        Objects.CurrentDoorlock = Doorlock.get();
        Objects.Clock = setup.Clock;
        Objects.EncoderQueue = Queue.get();
    }

    TProgramObjectsFixture(const TProgramObjectsFixture&) = delete;
    TProgramObjectsFixture& operator=(const TProgramObjectsFixture&) = delete;

    // In this order, so that they are torn down in reverse: the queue ends before the objects
    // its jobs use.
    std::unique_ptr<TLogFile> Log;
    std::unique_ptr<TOption> Option;
    std::unique_ptr<TSysOption> SysOption;
    std::unique_ptr<TDoorlockRecordManager> Store;
    std::unique_ptr<TCardWRLibrary> CardWR = OpenSimulator();
    std::unique_ptr<TVeltraKandorDoorlock> Doorlock;
    TProgramObjects Objects;
    std::unique_ptr<TOrderedQueue> Queue =
        std::make_unique<TOrderedQueue>(std::chrono::milliseconds(0));
};
