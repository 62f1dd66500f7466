#pragma once

#include "core/DateTime.h"
#include "records/DatabaseSettings.h"
#include "records/StoreWrite.h"

#include <QString>

class TDoorlockRecordManager;

// Helpers shared by the record store's tests and their child process.
namespace RecordTest {

// The source tree's copy of a file below src/records.
QString RecordsSourceFile(const QString& name);

// The PostgreSQL test server: the libpq connection string in DOORLOCK_TEST_PG, or in the file
// named by DOORLOCK_TEST_PG_FILE (written by scripts/pg-test-server.sh).
struct TPostgresConfig
{
    bool Configured = false; // one of the two variables is set
    QString ConnInfo;
    QString Error; // why a configured server cannot be used
};
TPostgresConfig PostgresConfig();

// Settings for the QPSQL driver from a connection string "host=... port=... dbname=...".
TDatabaseSettings PostgresSettings(const QString& connInfo);

// The writes of a card step, as the card step builds them.
TStoreWrite RoomTime(const QString& roomNo, TDateTime lastCheckInTime);
TStoreWrite NewRoom(const QString& roomNo, TDateTime lastCheckInTime);
TStoreWrite IssueRecord(const QString& registerId, const QString& cardNo, const QString& roomNo,
                        int cardType, TDateTime lastCheckInTime, TDateTime checkInTime,
                        TDateTime checkOutTime, bool isCopy, const QString& guestName,
                        TDateTime opratingTime);
// Hands the write in as the card step does and waits for it: true when it was stored.
bool Write(TDoorlockRecordManager& store, const TStoreWrite& write);

} // namespace RecordTest
