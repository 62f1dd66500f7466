// The store's time columns in both forms a driver may use: day counts (double precision) and
// date-times (timestamp columns, and what ODBC gives for a date/time column), through QPSQL and
// through a real ODBC driver manager (unixODBC with the PostgreSQL ODBC driver) against the
// private PostgreSQL test server.

#include "RecordTestSupport.h"
#include "core/LogFile.h"
#include "records/DoorlockRecordManager.h"
#include "records/TimeColumns.h"
#include "support/Exact.h"
#include "support/LogEntries.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The named connection used to create the test database, make the tables and read rows back. It
// stays apart from the store's own connection, so the read-back does not depend on the driver
// being tested.
const QString AdminConnection = u"admin"_s;
const QString TestDatabase = u"doorlock_time_columns"_s;
// The name under which the ODBC driver is registered in the private odbcinst.ini. The QODBC
// connection string in roomTimesAndRecords names it, so the two must match.
const QString OdbcDriverName = u"DoorlockTestPostgreSQL"_s;
// The ODBC rows check that this file exists before they run, and fail if it is missing.
const QString PsqlOdbcLibrary = u"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"_s;

// A time every form holds exactly: whole milliseconds.
const TDateTime Stamp = DateTime::EncodeDateTime(2024, 3, 5, 9, 41, 17, 250);
// The last millisecond of 2031. After the second room write, T_Room holds this time, and the
// timestamp check expects the text "2031-12-31 23:59:59.999" from it.
const TDateTime Later = DateTime::EncodeDateTime(2031, 12, 31, 23, 59, 59, 999);

// Every time column gets the given type. The two statements are split on ';' and run one by one.
// The text has no trailing ';', so the split gives no empty last piece to execute.
QString TableScript(const QString& timeType)
{
    return u"CREATE TABLE T_Room (RoomNo text, LastCheckInTime %1);"
           u"CREATE TABLE T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, "
           u"CardType integer, LastCheckInTime %1, CheckInTime %1, CheckOutTime %1, "
           u"IsCopy boolean, GuestName text, OpratingTime %1)"_s.arg(timeType);
}

} // namespace

// Mixes two kinds of test. The day-count conversions need no server. The store tests run against a
// database that initTestCase creates.
class tst_TimeColumns : public QObject
{
    Q_OBJECT

private slots:
    void dayCountOfEveryForm_data();
    // Every row is compared bit for bit through Exact, so no rounding is allowed. A date-time of
    // 1899-12-29 06:00 gives -1.25, not -0.75: the day before 1899-12-30 is -1, and the quarter
    // day is added away from zero.
    void dayCountOfEveryForm();

    void initTestCase();
    void cleanupTestCase();
    void roomTimesAndRecords_data();
    // Each row recreates the tables, writes through the store with the given driver, and reads the
    // values back over the admin connection.
    void roomTimesAndRecords();

private:
    // Runs the statement on the admin connection. On failure it logs the SQL with the driver's
    // error and returns false, so the caller's QVERIFY fails.
    bool Exec(const QString& sql);

    RecordTest::TPostgresConfig m_postgres;
    TDatabaseSettings m_server;
    // A member, so the folder that ODBCSYSINI points to lasts as long as the test object.
    QTemporaryDir m_odbcDir;
};

void tst_TimeColumns::dayCountOfEveryForm_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("day count") << QVariant(45356.58472222222) << 45356.58472222222;
    QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 41, 17, 250)))
                               << Stamp;
    QTest::newRow("date-time in UTC")
        << QVariant(QDateTime(QDate(2024, 3, 5), QTime(9, 41, 17, 250), Qt::UTC)) << Stamp;
    QTest::newRow("date") << QVariant(QDate(1899, 12, 30)) << 0.0;
    QTest::newRow("before 1899-12-30")
        << QVariant(QDateTime(QDate(1899, 12, 29), QTime(6, 0))) << -1.25;
    QTest::newRow("null") << QVariant(QMetaType(QMetaType::QDateTime)) << 0.0;
}

void tst_TimeColumns::dayCountOfEveryForm()
{
    QFETCH(QVariant, value);
    QFETCH(double, expected);
    QCOMPARE(Exact(TimeColumns::DayCount(value)), Exact(expected));
    // Only rows that start from a number or a date-time are turned back. The null and plain-date
    // rows stop after the first comparison.
    if (!value.isNull() && value.metaType().id() != QMetaType::QDate) {
        // And back: the value bound for a date-time column reads as the same day count.
        QCOMPARE(Exact(TimeColumns::DayCount(TimeColumns::ValueFor(expected, true))),
                 Exact(expected));
        // The form bound for a double-precision column must give the day count itself.
        QCOMPARE(TimeColumns::ValueFor(expected, false).toDouble(), expected);
    }
}

void tst_TimeColumns::initTestCase()
{
    m_postgres = RecordTest::PostgresConfig();
    // With no server configured, nothing is set up. roomTimesAndRecords then skips, and the
    // conversion rows still run.
    if (!m_postgres.Configured)
        return;
    QVERIFY2(m_postgres.Error.isEmpty(), qPrintable(m_postgres.Error));
    m_server = RecordTest::PostgresSettings(m_postgres.ConnInfo);

    // The ODBC driver registered for this test alone, in a private odbcinst.ini.
    QVERIFY(m_odbcDir.isValid());
    QFile ini(m_odbcDir.filePath(u"odbcinst.ini"_s));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[" + OdbcDriverName.toUtf8() + "]\nDriver=" + PsqlOdbcLibrary.toUtf8() + "\n");
    ini.close();
    // The unixODBC driver manager reads driver registrations from ODBCSYSINI/ODBCINSTINI. These
    // must be set before any QODBC connection opens.
    qputenv("ODBCSYSINI", QFile::encodeName(m_odbcDir.path()));
    qputenv("ODBCINSTINI", "odbcinst.ini");

    QSqlDatabase admin = QSqlDatabase::addDatabase(u"QPSQL"_s, AdminConnection);
    admin.setHostName(m_server.Host);
    admin.setPort(m_server.Port);
    admin.setDatabaseName(m_server.Database);
    admin.setUserName(m_server.User);
    QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
    // FORCE ends other sessions on a database left from an earlier run, which would otherwise
    // block the drop.
    QVERIFY(Exec(u"DROP DATABASE IF EXISTS "_s + TestDatabase + u" WITH (FORCE)"_s));
    QVERIFY(Exec(u"CREATE DATABASE "_s + TestDatabase));
    admin.close();
    // The admin connection is reopened on the new database, so later Exec calls and read-backs
    // land there.
    admin.setDatabaseName(TestDatabase);
    QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
}

void tst_TimeColumns::cleanupTestCase()
{
    // initTestCase may return before the connection is added. Passing false fetches it without
    // opening it.
    if (QSqlDatabase::contains(AdminConnection)) {
        QSqlDatabase::database(AdminConnection, false).close();
        QSqlDatabase::removeDatabase(AdminConnection);
    }
}

bool tst_TimeColumns::Exec(const QString& sql)
{
    QSqlQuery query(QSqlDatabase::database(AdminConnection, false));
    if (query.exec(sql))
        return true;
    qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

void tst_TimeColumns::roomTimesAndRecords_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("timeType");
    // The three driver and column-type pairs under test. There is no QPSQL row with double
    // precision.
    QTest::newRow("ODBC, double precision") << u"QODBC"_s << u"double precision"_s;
    QTest::newRow("ODBC, timestamp") << u"QODBC"_s << u"timestamp"_s;
    QTest::newRow("QPSQL, timestamp") << u"QPSQL"_s << u"timestamp"_s;
}

void tst_TimeColumns::roomTimesAndRecords()
{
    QFETCH(QString, driver);
    QFETCH(QString, timeType);
    if (!m_postgres.Configured)
        QSKIP("no PostgreSQL test server: set DOORLOCK_TEST_PG or run through CTest");
    // A configured server with no ODBC pieces is a failure, not a skip.
    if (driver == u"QODBC"_s &&
        (!QSqlDatabase::isDriverAvailable(driver) || !QFile::exists(PsqlOdbcLibrary)))
        QFAIL("QODBC or the PostgreSQL ODBC driver is missing (scripts/deps.sh test)");

    // Every row starts from empty tables, T_Outbox_Done included.
    QVERIFY(Exec(u"DROP TABLE IF EXISTS T_Room, T_IssueCardRecord, T_Outbox_Done"_s));
    for (const QString& statement : TableScript(timeType).split(u';'))
        QVERIFY(Exec(statement));

    TDatabaseSettings settings = m_server;
    settings.Driver = driver;
    settings.Database = TestDatabase;
    // For ODBC the database name is a full connection string naming the private driver. The user
    // goes in as Uid, so the separate user name is cleared.
    if (driver == u"QODBC"_s) {
        settings.Database = u"Driver={%1};Server=%2;Port=%3;Database=%4;Uid=%5;"_s.arg(
            OdbcDriverName, m_server.Host, QString::number(m_server.Port), TestDatabase,
            m_server.User);
        settings.User.clear();
    }
    QTemporaryDir dir;
    TLogFile log(dir.filePath(u"test.LOG"_s));
    {
        TDoorlockRecordManager store(log);
        store.Open(settings);

        // The card step's writes, and the read a copy card makes.
        QVERIFY(RecordTest::Write(store, RecordTest::RoomTime(u"0101"_s, Stamp)));
        QCOMPARE(Exact(store.GetLastCheckInTime(u"0101"_s)), Exact(Stamp));
        // The second write replaces the first. The read must then give Later, not Stamp.
        QVERIFY(RecordTest::Write(store, RecordTest::RoomTime(u"0101"_s, Later)));
        QCOMPARE(Exact(store.GetLastCheckInTime(u"0101"_s)), Exact(Later));

        TStoreWrite record;
        record.RegisterId = u"R1"_s;
        record.CardNo = u"2024030712000101"_s;
        record.RoomNo = u"0101"_s;
        record.LastCheckInTime = Stamp;
        record.CheckInTime = Stamp;
        record.CheckOutTime = Later;
        record.IsCopy = true;
        record.GuestName = u"张三"_s;
        record.OpratingTime = Later;
        // The record is started and then settled. Settle must report success.
        QVERIFY(store.Settle(store.StartWrite(record)));
    }
    // The log must hold exactly one entry, the one naming room 0101. The second room write and the
    // record add none.
    QCOMPARE(LogEntries(LogText(log.FilePath())), QStringList{u"新建房间0101"_s});

    // DayCount reads each column whichever form the driver returns: a number for double precision,
    // a date-time for timestamp.
    QSqlQuery query(QSqlDatabase::database(AdminConnection, false));
    QVERIFY(query.exec(u"select LastCheckInTime, CheckInTime, CheckOutTime, OpratingTime, "
                       u"IsCopy, GuestName from T_IssueCardRecord"_s));
    QVERIFY(query.next());
    QCOMPARE(Exact(TimeColumns::DayCount(query.value(0))), Exact(Stamp));
    QCOMPARE(Exact(TimeColumns::DayCount(query.value(1))), Exact(Stamp));
    QCOMPARE(Exact(TimeColumns::DayCount(query.value(2))), Exact(Later));
    QCOMPARE(Exact(TimeColumns::DayCount(query.value(3))), Exact(Later));
    QCOMPARE(query.value(4).toBool(), true);
    QCOMPARE(query.value(5).toString(), u"张三"_s);
    // Exactly one record row must exist.
    QVERIFY(!query.next());
    // to_char formats on the server. This shows the stored wall-clock text itself, with no driver
    // conversion in between.
    if (timeType == u"timestamp"_s) {
        // Stored as the wall-clock time written, not moved by any time zone.
        QVERIFY(query.exec(u"select to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS') "
                           u"from T_Room"_s));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), u"2031-12-31 23:59:59.999"_s);
    }
}

QTEST_GUILESS_MAIN(tst_TimeColumns)
#include "tst_timecolumns.moc"
