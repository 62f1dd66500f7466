/*
 * Builds what the record store's tests and their writer child share: paths into the source tree,
 * the PostgreSQL test server's connection string taken from the environment, QPSQL settings parsed
 * from that string, and TStoreWrite values for the three kinds of write. Write sends a write
 * through StartWrite and then Settle, the same two calls a card step makes, so tests exercise that
 * path rather than a shortcut.
 */
#include "RecordTestSupport.h"

#include "records/DoorlockRecordManager.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace RecordTest {

QString RecordsSourceFile(const QString& name)
{
    // An unset DOORLOCK_SOURCE_DIR gives an empty prefix, so the result becomes
    // /src/records/<name> from the file system root.
    return qEnvironmentVariable("DOORLOCK_SOURCE_DIR") + u"/src/records/"_s + name;
}

TPostgresConfig PostgresConfig()
{
    TPostgresConfig config;
    config.ConnInfo = qEnvironmentVariable("DOORLOCK_TEST_PG");
    const QString fileName = qEnvironmentVariable("DOORLOCK_TEST_PG_FILE");
    // Configured is decided before the file is read. A named file that cannot be opened still
    // counts as configured, so the caller sees Error and can fail instead of skipping.
    config.Configured = !config.ConnInfo.isEmpty() || !fileName.isEmpty();
    // DOORLOCK_TEST_PG wins; the file is read only when that variable is empty.
    if (config.ConnInfo.isEmpty() && !fileName.isEmpty()) {
        QFile file(fileName);
        // trimmed drops surrounding whitespace, such as a final line break in the file, which
        // would otherwise end up inside the last value.
        if (file.open(QIODevice::ReadOnly))
            config.ConnInfo = QString::fromUtf8(file.readAll()).trimmed();
        else
            config.Error = fileName + u": "_s + file.errorString() +
                           u" (the postgres_start fixture did not run or failed)"_s;
    }
    return config;
}

TDatabaseSettings PostgresSettings(const QString& connInfo)
{
    TDatabaseSettings settings;
    settings.Driver = u"QPSQL"_s;
    // Pairs are split on any run of whitespace or semicolons, so "host=a port=5433;dbname=d" gives
    // three pairs. The pattern is static, so it is compiled once.
    static const QRegularExpression separators(u"[\\s;]+"_s);
    for (const QString& pair : connInfo.split(separators, Qt::SkipEmptyParts)) {
        // section splits at the first '=' only: "password=a=b" gives key password and value a=b. A
        // pair with no '=' becomes a key with an empty value.
        const QString key = pair.section(u'=', 0, 0);
        const QString value = pair.section(u'=', 1);
        // Unknown keys such as sslmode are ignored. A port that is not a number becomes 0 through
        // toInt.
        if (key == u"host"_s)
            settings.Host = value;
        else if (key == u"port"_s)
            settings.Port = value.toInt();
        else if (key == u"dbname"_s)
            settings.Database = value;
        else if (key == u"user"_s)
            settings.User = value;
        else if (key == u"password"_s)
            settings.Password = value;
    }
    return settings;
}

TStoreWrite RoomTime(const QString& roomNo, TDateTime lastCheckInTime)
{
    TStoreWrite write;
    write.Kind = TStoreWrite::TKind::RoomTime;
    write.RoomNo = roomNo;
    write.LastCheckInTime = lastCheckInTime;
    return write;
}

TStoreWrite NewRoom(const QString& roomNo, TDateTime lastCheckInTime)
{
    // NewRoom is a RoomTime write with only Kind changed, so both carry the same room and time
    // fields.
    TStoreWrite write = RoomTime(roomNo, lastCheckInTime);
    write.Kind = TStoreWrite::TKind::NewRoom;
    return write;
}

TStoreWrite IssueRecord(const QString& registerId, const QString& cardNo, const QString& roomNo,
                        int cardType, TDateTime lastCheckInTime, TDateTime checkInTime,
                        TDateTime checkOutTime, bool isCopy, const QString& guestName,
                        TDateTime opratingTime)
{
    TStoreWrite write;
    write.Kind = TStoreWrite::TKind::IssueRecord;
    write.RegisterId = registerId;
    write.CardNo = cardNo;
    write.RoomNo = roomNo;
    write.CardType = cardType;
    write.LastCheckInTime = lastCheckInTime;
    write.CheckInTime = checkInTime;
    write.CheckOutTime = checkOutTime;
    write.IsCopy = isCopy;
    write.GuestName = guestName;
    write.OpratingTime = opratingTime;
    return write;
}

bool Write(TDoorlockRecordManager& store, const TStoreWrite& write)
{
    // Whether the write was stored comes only from Settle. The handle from StartWrite is passed
    // straight on, so this call waits as long as Settle does.
    return store.Settle(store.StartWrite(write));
}

} // namespace RecordTest
