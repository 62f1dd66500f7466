// The record store against real databases: a fresh copy of the build's Client.db (SQLite) and
// fresh tables on the private PostgreSQL test server. Every test runs on both.

#include "RecordTestSupport.h"
#include "core/LogFile.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordConnection.h"
#include "records/RecordOutbox.h"
#include "records/SchemaStatements.h"
#include "support/ChildProcess.h"
#include "support/Exact.h"
#include "support/LogEntries.h"
#include "support/PausedProcesses.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <QTest>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The test's own Qt connection name. Exec, Rows and HoldStore use it unless told otherwise, and
// cleanup removes it after each test.
const QString AdminConnection = u"admin"_s;

QString ClientDbOfBuild()
{
    // initTestCase fails when this file is absent, and each SQLite test copies it afresh.
    return qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/Client.db"_s;
}

using RecordTest::RoomTime;

// A fixed issue record that differs only in its register id, so tests can tell records apart by
// RegisterId alone. The replay log lines quote its card and room.
TStoreWrite IssueRecord(const QString& registerId)
{
    return RecordTest::IssueRecord(registerId, u"2024030712000101"_s, u"0101"_s, 1, 45356.5,
                                   45356.5, 45358.5, false, u"张三"_s, 45356.6);
}

} // namespace

// Every slot runs twice, once per backend from initTestCase_data. init gives each run a fresh
// folder, log and database, and NewStore opens a store over m_settings, which a test may change
// before calling it.
class tst_DoorlockRecordManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void roomTimes_data();
    void roomTimes();
    void rowsAsFound();
    void issueRecordStoresEveryColumn_data();
    void issueRecordStoresEveryColumn();
    void dayCountsRoundTripExactly_data();
    void dayCountsRoundTripExactly();
    void missingDatabase();
    void linkInPlaceOfTheFileIsNotFollowed();
    void fileReplacedWhileOpen_data();
    void fileReplacedWhileOpen();
    void missingTableOrColumn_data();
    void missingTableOrColumn();
    void lockedDatabase();
    void lostConnection();
    void concurrentOperations();
    void killedWriter_data();
    void killedWriter();
    void serverLimits();
    void heldStoreKeepsWritesInOutbox();
    void pausedServer();
    void killedWhileKept();
    void unwritableOutboxKeepsWritesInMemory();
    void refusedWriteIsSetAside();
    void keptRoomTimeWhileStoreIsStuck();
    void cardStepWaitsForAStuckStoreOnce();

private:
    bool IsPostgres() const { return m_backend == u"postgresql"_s; }
    std::unique_ptr<TDoorlockRecordManager> NewStore();
    // Reads the whole log file on each call, so counts reflect every entry written so far in this
    // test.
    QStringList Log() const { return LogEntries(LogText(m_logPath)); }
    // The test's own connection, beside the store's.
    bool Exec(const QString& sql, const QString& connection = AdminConnection);
    // Returns each row as a list of column values. A failing statement marks the test failed and
    // returns an empty list.
    QList<QVariantList> Rows(const QString& sql);
    bool RunSchema(const QString& connection);
    // Another program holds the database (SQLite) or the tables (PostgreSQL) until ROLLBACK.
    bool HoldStore();

    // Either sqlite or postgresql, set from the global data row in init.
    QString m_backend;
    RecordTest::TPostgresConfig m_postgres;
    // Optional so that init can make a fresh folder for each test and cleanup can delete it before
    // the next one.
    std::optional<QTemporaryDir> m_dir;
    QString m_logPath;
    // Held on the heap so that cleanup can close the log before the folder is removed.
    std::unique_ptr<TLogFile> m_log;
    // Rebuilt in init for each test. Tests adjust the outbox path and the waits before calling
    // NewStore.
    TDatabaseSettings m_settings;
};

void tst_DoorlockRecordManager::initTestCase_data()
{
    // With global data, every test function runs once per row: sqlite first, then postgresql.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << u"sqlite"_s;
    QTest::newRow("postgresql") << u"postgresql"_s;
}

void tst_DoorlockRecordManager::initTestCase()
{
    // Fails the whole run at once when the build produced no Client.db, rather than failing inside
    // every SQLite test.
    QVERIFY2(QFile::exists(ClientDbOfBuild()), qPrintable(ClientDbOfBuild() + u" is missing"_s));
    // Read once. init then decides per test whether a PostgreSQL run is skipped or failed.
    m_postgres = RecordTest::PostgresConfig();
}

void tst_DoorlockRecordManager::init()
{
    QFETCH_GLOBAL(QString, backend);
    m_backend = backend;
    // emplace replaces the previous test's folder with a new one.
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_logPath = m_dir->filePath(u"test.LOG"_s);
    m_log = std::make_unique<TLogFile>(m_logPath);

    if (!IsPostgres()) {
        // BesideProgram points Database at a file in the temporary folder. The build's Client.db
        // is copied there, so each test starts from the build's file.
        m_settings = TDatabaseSettings::BesideProgram(m_dir->path() + u'/');
        QVERIFY(QFile::copy(ClientDbOfBuild(), m_settings.Database));
        // The admin connection opens the same file, letting the test read rows and take locks
        // alongside the store.
        QSqlDatabase admin = QSqlDatabase::addDatabase(u"QSQLITE"_s, AdminConnection);
        admin.setDatabaseName(m_settings.Database);
        QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
    } else {
        // An unconfigured server skips the PostgreSQL row, but a configured one whose file could
        // not be read fails it.
        if (!m_postgres.Configured)
            QSKIP("no PostgreSQL test server: set DOORLOCK_TEST_PG or run through CTest");
        QVERIFY2(m_postgres.Error.isEmpty(), qPrintable(m_postgres.Error));
        m_settings = RecordTest::PostgresSettings(m_postgres.ConnInfo);
        QSqlDatabase admin = QSqlDatabase::addDatabase(u"QPSQL"_s, AdminConnection);
        admin.setHostName(m_settings.Host);
        admin.setPort(m_settings.Port);
        admin.setDatabaseName(m_settings.Database);
        admin.setUserName(m_settings.User);
        QVERIFY2(admin.open(),
                 qPrintable(u"PostgreSQL test server unreachable ("_s + m_postgres.ConnInfo +
                            u"): "_s + admin.lastError().text()));
        // The tables, including the outbox's done-keys table, are dropped and rebuilt from the
        // source schema, so every PostgreSQL test starts with empty tables.
        QVERIFY(Exec(u"DROP TABLE IF EXISTS T_Room, T_IssueCardRecord, T_Outbox_Done"_s));
        QVERIFY(RunSchema(AdminConnection));
    }
    // Short lock waits keep the lock tests quick; a long answer wait keeps a slow machine from
    // turning a late answer into a failure.
    m_settings.LockTimeoutMs = 300;
    m_settings.AnswerWaitMs = 600000;
}

void tst_DoorlockRecordManager::cleanup()
{
    // The log is closed and the admin connection is closed and removed before the folder goes, so
    // no file in it is still open when QTemporaryDir deletes it.
    m_log.reset();
    if (QSqlDatabase::contains(AdminConnection)) {
        QSqlDatabase::database(AdminConnection, false).close();
        QSqlDatabase::removeDatabase(AdminConnection);
    }
    m_dir.reset();
}

std::unique_ptr<TDoorlockRecordManager> tst_DoorlockRecordManager::NewStore()
{
    // The store is given the test's log, so m_log must outlive it. Each test's store is a local,
    // destroyed before cleanup resets m_log.
    auto store = std::make_unique<TDoorlockRecordManager>(*m_log);
    store->Open(m_settings);
    return store;
}

bool tst_DoorlockRecordManager::Exec(const QString& sql, const QString& connection)
{
    // With open set to false the connection is used as it is, so a test that closed it gets a
    // failing query instead of a silent reopen.
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (query.exec(sql))
        return true;
    // Callers only see false, so the statement and the database's message are written to the test
    // output.
    qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

QList<QVariantList> tst_DoorlockRecordManager::Rows(const QString& sql)
{
    QSqlQuery query(QSqlDatabase::database(AdminConnection, false));
    QList<QVariantList> rows;
    if (!query.exec(sql)) {
        QTest::qFail(qPrintable(sql + u": "_s + query.lastError().text()), __FILE__, __LINE__);
        return rows;
    }
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row << query.value(i);
        rows << row;
    }
    return rows;
}

bool tst_DoorlockRecordManager::HoldStore()
{
    // LOCK TABLE holds only inside a transaction, so BEGIN comes first; the lock lasts until
    // Exec("ROLLBACK"). For SQLite, the exclusive transaction takes the whole database file.
    if (IsPostgres())
        return Exec(u"BEGIN"_s) &&
               Exec(u"LOCK TABLE T_Room, T_IssueCardRecord IN ACCESS EXCLUSIVE MODE"_s);
    return Exec(u"BEGIN EXCLUSIVE"_s);
}

bool tst_DoorlockRecordManager::RunSchema(const QString& connection)
{
    // Reads the schema from the source tree, not from a copy in the build, and runs it statement
    // by statement through SchemaStatements. The first failing statement stops the run and returns
    // false.
    QFile schema(RecordTest::RecordsSourceFile(u"schema-postgresql.sql"_s));
    if (!schema.open(QIODevice::ReadOnly))
        return false;
    for (const QString& statement : SchemaStatements(QString::fromUtf8(schema.readAll()))) {
        if (!Exec(statement, connection))
            return false;
    }
    return true;
}

void tst_DoorlockRecordManager::roomTimes_data()
{
    QTest::addColumn<QString>("key");
    // Keys with quotes, statement text, Chinese, surrounding blanks, or nothing at all must be
    // stored and found exactly as given. The statement-text row would drop T_Room if it were
    // pasted into SQL.
    QTest::newRow("plain key") << u"0101101"_s;
    QTest::newRow("single quote") << u"A'01"_s;
    QTest::newRow("double quote") << u"B\"02"_s;
    QTest::newRow("Chinese") << u"东楼0808"_s;
    QTest::newRow("statement text") << u"x'; drop table T_Room; --"_s;
    QTest::newRow("blanks kept") << u" 101 "_s;
    QTest::newRow("empty key") << QString(0, QChar());
}

void tst_DoorlockRecordManager::roomTimes()
{
    QFETCH(QString, key);
    auto store = NewStore();

    // An unknown room reads as 0. The first write adds a row and logs it; the second changes that
    // row without logging.
    QCOMPARE(Exact(store->GetLastCheckInTime(key)), Exact(0));
    RecordTest::Write(*store, RecordTest::RoomTime(key, 45356.5));
    QCOMPARE(Log(), QStringList{u"新建房间"_s + key});
    QCOMPARE(Exact(store->GetLastCheckInTime(key)), Exact(45356.5));

    // A room with a row is changed in place and nothing is logged.
    RecordTest::Write(*store, RecordTest::RoomTime(key, 45357.25));
    QCOMPARE(Exact(store->GetLastCheckInTime(key)), Exact(45357.25));
    QCOMPARE(Log().size(), 1);

    // Exactly one row after two writes shows that the second write updated the row rather than
    // inserting another.
    const QList<QVariantList> rows = Rows(u"select RoomNo, LastCheckInTime from T_Room"_s);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), key);
    QVERIFY(!rows[0][0].isNull());
    QCOMPARE(Exact(rows[0][1].toDouble()), Exact(45357.25));

    // A copy card's new room adds a row of its own, whatever is there.
    RecordTest::Write(*store, RecordTest::NewRoom(key + u"+"_s, 45358.0));
    // Each new room logs its own entry. The original key's time stays at 45357.25, so NewRoom
    // touched only its own row.
    QCOMPARE(Log(), (QStringList{u"新建房间"_s + key, u"新建房间"_s + key + u"+"_s}));
    QCOMPARE(Exact(store->GetLastCheckInTime(key + u"+"_s)), Exact(45358.0));
    QCOMPARE(Exact(store->GetLastCheckInTime(key)), Exact(45357.25));
}

void tst_DoorlockRecordManager::rowsAsFound()
{
    // A file from elsewhere may hold two rows for a room, or a row without a time.
    QVERIFY(Exec(u"insert into T_Room(RoomNo, LastCheckInTime) values ('0101', 1.5)"_s));
    QVERIFY(Exec(u"insert into T_Room(RoomNo, LastCheckInTime) values ('0101', 2.5)"_s));
    QVERIFY(Exec(u"insert into T_Room(RoomNo, LastCheckInTime) values ('0102', NULL)"_s));
    auto store = NewStore();

    // With two rows for 0101, the read returns 1.5, the time of the row inserted first. A NULL
    // time reads as 0.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"0101"_s)), Exact(1.5));
    QCOMPARE(Exact(store->GetLastCheckInTime(u"0102"_s)), Exact(0));

    RecordTest::Write(*store, RecordTest::RoomTime(u"0101"_s, 3.5));
    RecordTest::Write(*store, RecordTest::RoomTime(u"0102"_s, 4.5));
    // An existing row counts as present even with a NULL time, so no new-room entry is logged.
    QCOMPARE(Log(), QStringList());
    const QList<QVariantList> rows =
        Rows(u"select RoomNo, LastCheckInTime from T_Room order by RoomNo"_s);
    // Still three rows: the update changed both duplicates to 3.5 rather than merging them.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(Exact(rows[0][1].toDouble()), Exact(3.5));
    QCOMPARE(Exact(rows[1][1].toDouble()), Exact(3.5));
    QCOMPARE(Exact(rows[2][1].toDouble()), Exact(4.5));
    QCOMPARE(Exact(store->GetLastCheckInTime(u"0101"_s)), Exact(3.5));
    QCOMPARE(Exact(store->GetLastCheckInTime(u"0102"_s)), Exact(4.5));
}

void tst_DoorlockRecordManager::issueRecordStoresEveryColumn_data()
{
    QTest::addColumn<QString>("registerId");
    QTest::addColumn<QString>("cardNo");
    QTest::addColumn<QString>("roomNo");
    QTest::addColumn<int>("cardType");
    QTest::addColumn<double>("lastCheckIn");
    QTest::addColumn<double>("checkIn");
    QTest::addColumn<double>("checkOut");
    QTest::addColumn<bool>("isCopy");
    QTest::addColumn<QString>("guestName");
    QTest::addColumn<double>("operating");

    // Later rows pass null texts, a quote inside a text, an empty room, a negative card type and
    // zero times; all of them must come back unchanged.
    QTest::newRow("new card") << u"R20080506001"_s << u"2008050712001101101"_s << u"0101101"_s << 1
                              << 39574.37847222222 << 39574.37847222222 << 39575.5 << false
                              << u"张三"_s << 39574.378935185186;
    // The test dialog has no registration: a null text is stored as empty text, not NULL.
    QTest::newRow("copy card without registration")
        << QString() << u"2008050712001101"_s << u"东楼0808"_s << 1 << 39574.25 << 39574.3
        << 39575.5 << true << u"O'Brien \"Bob\""_s << 39574.4;
    QTest::newRow("negative card number, zero times")
        << u"x'y"_s << u"-42"_s << u""_s << -7 << 0.0 << 0.0 << 0.0 << false << QString() << 0.0;
}

void tst_DoorlockRecordManager::issueRecordStoresEveryColumn()
{
    QFETCH(QString, registerId);
    QFETCH(QString, cardNo);
    QFETCH(QString, roomNo);
    QFETCH(int, cardType);
    QFETCH(double, lastCheckIn);
    QFETCH(double, checkIn);
    QFETCH(double, checkOut);
    QFETCH(bool, isCopy);
    QFETCH(QString, guestName);
    QFETCH(double, operating);

    auto store = NewStore();
    RecordTest::Write(*store,
                      RecordTest::IssueRecord(registerId, cardNo, roomNo, cardType, lastCheckIn,
                                              checkIn, checkOut, isCopy, guestName, operating));
    // A record alone logs nothing. Only new rooms and failures reach the log in these tests.
    QCOMPARE(Log(), QStringList());

    const QList<QVariantList> rows =
        Rows(u"select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
             u"CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord"_s);
    QCOMPARE(rows.size(), 1);
    const QVariantList& row = rows[0];
    // Indices 0, 1, 2 and 8 are the text columns: RegisterId, CardNo, RoomNo and GuestName.
    for (int text : {0, 1, 2, 8})
        QVERIFY2(!row[text].isNull(), "texts are stored as text, never NULL");
    QCOMPARE(row[0].toString(), registerId);
    QCOMPARE(row[1].toString(), cardNo);
    QCOMPARE(row[2].toString(), roomNo);
    QCOMPARE(row[3].toInt(), cardType);
    QCOMPARE(Exact(row[4].toDouble()), Exact(lastCheckIn));
    QCOMPARE(Exact(row[5].toDouble()), Exact(checkIn));
    QCOMPARE(Exact(row[6].toDouble()), Exact(checkOut));
    QCOMPARE(row[7].toBool(), isCopy);
    QCOMPARE(row[8].toString(), guestName);
    QCOMPARE(Exact(row[9].toDouble()), Exact(operating));
}

void tst_DoorlockRecordManager::dayCountsRoundTripExactly_data()
{
    QTest::addColumn<double>("value");
    // Edge values: one step above a typical time via nextafter, a repeating fraction, a large
    // negative, a large positive and a very small value. Each must come back identical.
    QTest::newRow("2024-03-06 14:02") << 45356.58472222222;
    QTest::newRow("2008-05-06 09:05") << 39574.37847222222;
    QTest::newRow("next double up") << std::nextafter(45356.58472222222, 1e9);
    QTest::newRow("one third of a day") << 1.0 / 3.0;
    QTest::newRow("year 1, noon") << -693593.5;
    QTest::newRow("9999-12-31 23:59:59") << 2958465.999988426;
    QTest::newRow("tiny") << 1e-300;
}

void tst_DoorlockRecordManager::dayCountsRoundTripExactly()
{
    QFETCH(double, value);
    auto store = NewStore();

    // A copy card's start time must be the stored one, bit for bit.
    RecordTest::Write(*store, RecordTest::RoomTime(u"0101"_s, value));
    // The same value then goes through the four time columns of an issue record, and each must
    // read back identical too.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"0101"_s)), Exact(value));

    RecordTest::Write(*store, RecordTest::IssueRecord(u"R1"_s, u"1"_s, u"0101"_s, 1, value, value,
                                                      value, true, u"G"_s, value));
    const QList<QVariantList> rows =
        Rows(u"select LastCheckInTime, CheckInTime, CheckOutTime, OpratingTime "
             u"from T_IssueCardRecord"_s);
    QCOMPARE(rows.size(), 1);
    for (const QVariant& stored : rows[0])
        QCOMPARE(Exact(stored.toDouble()), Exact(value));
    QCOMPARE(Log().size(), 1); // the new room only
}

void tst_DoorlockRecordManager::missingDatabase()
{
    // The name carries the process id, so separate test runs use different databases. The SQLite
    // case removes the copied file instead.
    const QString missingName =
        u"doorlock_missing_"_s + QString::number(QCoreApplication::applicationPid());
    QString expected;
    if (IsPostgres()) {
        // WITH (FORCE) ends any sessions left on a database from an earlier run, so the drop can
        // proceed.
        QVERIFY(Exec(u"DROP DATABASE IF EXISTS "_s + missingName + u" WITH (FORCE)"_s));
        m_settings.Database = missingName;
        expected = u"database \""_s + missingName + u"\" does not exist"_s;
    } else {
        QVERIFY(QFile::remove(m_settings.Database));
        expected = u"unable to open database file: "_s + m_settings.Database;
    }

    // Opening fails and is logged once, yet the store is still created and used.
    auto store = NewStore();
    QCOMPARE(Log().size(), 1);
    QVERIFY2(Log()[0].contains(expected), qPrintable(Log()[0]));

    // Every operation tries to open the database, logs why it cannot, and returns.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(0));
    RecordTest::Write(*store, RecordTest::RoomTime(u"101"_s, 45356.5));
    RecordTest::Write(*store, RecordTest::NewRoom(u"102"_s, 45356.5));
    RecordTest::Write(
        *store, RecordTest::IssueRecord(u"R1"_s, u"1"_s, u"101"_s, 1, 1, 1, 1, false, u"G"_s, 1));
    const QStringList failures = Log();
    // Five entries: the failed open, then one for each of the read and the three writes, each of
    // which tries to open again.
    QCOMPARE(failures.size(), 5);
    for (const QString& entry : failures)
        QVERIFY2(entry.contains(expected), qPrintable(entry));

    // The database appears: the next operation opens it.
    if (IsPostgres()) {
        // The schema is installed through a connection cloned from admin and pointed at the new
        // database. The inner scope drops that handle before removeDatabase is called.
        QVERIFY(Exec(u"CREATE DATABASE "_s + missingName));
        {
            QSqlDatabase created = QSqlDatabase::cloneDatabase(AdminConnection, u"created"_s);
            created.setDatabaseName(missingName);
            QVERIFY(created.open());
            QVERIFY(RunSchema(u"created"_s));
            created.close();
        }
        QSqlDatabase::removeDatabase(u"created"_s);
    } else {
        QVERIFY(QFile::copy(ClientDbOfBuild(), m_settings.Database));
    }
    RecordTest::Write(*store, RecordTest::RoomTime(u"101"_s, 45356.5));
    // mid(5) skips the five failures. This write opens the database and logs only the new room.
    QCOMPARE(Log().mid(5), QStringList{u"新建房间101"_s});
    QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(45356.5));

    // ... and keeps it open.
    if (IsPostgres()) {
        // Counting server sessions on that database before and after a read shows the read reused
        // the store's connection instead of opening another.
        const QString backends =
            u"select pid from pg_stat_activity where datname = '"_s + missingName + u"'"_s;
        const QList<QVariantList> before = Rows(backends);
        QCOMPARE(before.size(), 1);
        QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(45356.5));
        QCOMPARE(Rows(backends), before);
    } else {
        // An open connection still reads the file after it was moved away.
        QVERIFY(QFile::rename(m_settings.Database, m_settings.Database + u".moved"_s));
        // The read works although the path is gone, so the connection stayed open rather than
        // reopening by path.
        QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(45356.5));
    }
    // Still six entries: neither read logged a failure.
    QCOMPARE(Log().size(), 6);

    store.reset();
    if (IsPostgres())
        QVERIFY(Exec(u"DROP DATABASE "_s + missingName + u" WITH (FORCE)"_s));
}

void tst_DoorlockRecordManager::linkInPlaceOfTheFileIsNotFollowed()
{
    if (IsPostgres())
        QSKIP("a server database has no file in the data folder");
    // Another account's database, linked in place of Client.db by a member of the data
    // folder's group: the store neither writes nor reads it.
    QSqlDatabase::database(AdminConnection, false).close();
    const QString victim = m_dir->filePath(u"victim.db"_s);
    // The admin connection is closed before the file is moved. The moved file then stands in for a
    // database the store must not touch.
    QVERIFY(QFile::rename(m_settings.Database, victim));
    // Client.db becomes a symbolic link to the moved file.
    QVERIFY(QFile::link(victim, m_settings.Database));
    auto store = NewStore();
    RecordTest::Write(*store, RecordTest::RoomTime(u"101"_s, 45356.5));
    // Both the write and the read fail: the read returns 0, not the written time.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(0));
    const QStringList log = Log();
    QVERIFY(!log.isEmpty());
    // Every log entry names the refused link; no other failure appears.
    for (const QString& entry : log)
        QVERIFY2(entry.endsWith(u"Client.db: it is a link, which is not followed"_s),
                 qPrintable(entry));
    store.reset();
    // Reopening admin on the real file shows the write never reached it, because T_Room is still
    // empty.
    QSqlDatabase admin = QSqlDatabase::database(AdminConnection, false);
    admin.setDatabaseName(victim);
    QVERIFY(admin.open());
    QCOMPARE(Rows(u"select count(*) from T_Room"_s), (QList<QVariantList>{{0}}));
}

void tst_DoorlockRecordManager::fileReplacedWhileOpen_data()
{
    // Two ways the file at the path changes: it is removed and a copy is put back, or another file
    // is renamed over it with no gap.
    QTest::addColumn<bool>("gapBetween");
    QTest::newRow("removed, then a backup put back") << true;
    QTest::newRow("another file moved over it") << false;
}

void tst_DoorlockRecordManager::fileReplacedWhileOpen()
{
    if (IsPostgres())
        QSKIP("a server database has no file to remove");
    QFETCH(bool, gapBetween);
    auto store = NewStore();
    // Only the register id varies, so the surviving rows show which writes reached which file.
    const auto add = [&](const QString& registerId) {
        RecordTest::Write(*store, RecordTest::IssueRecord(registerId, u"1"_s, u"0101"_s, 1, 1, 1, 1,
                                                          false, u"G"_s, 1));
    };
    add(u"R1"_s);
    QCOMPARE(Log(), QStringList());
    // The admin handle closes, so only the store has the old file open.
    QSqlDatabase::database(AdminConnection, false).close();

    const QString backup = m_dir->filePath(u"backup.db"_s);
    // The backup is a fresh copy of the build's file, so R1, written to the old file, is not in
    // it.
    QVERIFY(QFile::copy(ClientDbOfBuild(), backup));
    int logged = 0;
    if (gapBetween) {
        QVERIFY(QFile::remove(m_settings.Database));
        // The open connection still holds the removed file; the write is refused and logged.
        add(u"R2"_s);
        logged = 1;
        QCOMPARE(Log().size(), logged);
        QVERIFY2(Log()[0].contains(u"unable to open database file"_s), qPrintable(Log()[0]));
        QVERIFY(QFile::rename(backup, m_settings.Database));
    } else {
        // std::rename replaces an existing destination, which QFile::rename does not, so here the
        // path is never missing.
        QVERIFY(std::rename(QFile::encodeName(backup).constData(),
                            QFile::encodeName(m_settings.Database).constData()) == 0);
    }

    // The file now at the path takes the very next record.
    add(u"R3"_s);
    add(u"R4"_s);
    // No new entries: the store took the new file without a failure.
    QCOMPARE(Log().size(), logged);
    QVERIFY(QSqlDatabase::database(AdminConnection, false).open());
    const QList<QVariantList> rows =
        Rows(u"select RegisterId from T_IssueCardRecord order by RegisterId"_s);
    // Only R3 and R4 remain: R1 went to the replaced file, and R2 was refused.
    QCOMPARE(rows, (QList<QVariantList>{{u"R3"_s}, {u"R4"_s}}));
}

void tst_DoorlockRecordManager::missingTableOrColumn_data()
{
    // The statements that break the schema, run after the store has opened.
    QTest::addColumn<QStringList>("damage");
    QTest::addColumn<bool>("roomTableDamaged");
    // What SQLite and PostgreSQL say, as patterns: the message differs by statement.
    QTest::addColumn<QString>("sqliteMessage");
    QTest::addColumn<QString>("postgresMessage");

    // The patterns are anchored, so an entry must be exactly the database's message. PostgreSQL
    // reports the names folded to lower case.
    QTest::newRow("room table missing")
        << QStringList{u"DROP TABLE T_Room"_s} << true << u"^no such table: T_Room$"_s
        << u"^ERROR: relation \"t_room\" does not exist \\(42P01\\)$"_s;
    QTest::newRow("room time column missing")
        << QStringList{u"DROP TABLE T_Room"_s, u"CREATE TABLE T_Room (RoomNo TEXT)"_s} << true
        << u"^(no such column: LastCheckInTime|table T_Room has no column named "
           u"LastCheckInTime)$"_s
        << u"^ERROR: column \"lastcheckintime\" (of relation \"t_room\" )?does not exist "
           u"\\(42703\\)$"_s;
    // Only the record table loses columns here; the room table still serves.
    QTest::newRow("issue record column missing")
        << QStringList{u"DROP TABLE T_IssueCardRecord"_s,
                       u"CREATE TABLE T_IssueCardRecord (RegisterId TEXT, CardNo TEXT, "
                       u"RoomNo TEXT)"_s}
        << false << u"^table T_IssueCardRecord has no column named CardType$"_s
        << u"^ERROR: column \"cardtype\" of relation \"t_issuecardrecord\" does not exist "
           u"\\(42703\\)$"_s;
}

void tst_DoorlockRecordManager::missingTableOrColumn()
{
    QFETCH(QStringList, damage);
    QFETCH(bool, roomTableDamaged);
    QFETCH(QString, sqliteMessage);
    QFETCH(QString, postgresMessage);
    const QRegularExpression expected(IsPostgres() ? postgresMessage : sqliteMessage);
    QVERIFY(expected.isValid());

    // The store opens before the damage, so the failures come from statements on a live
    // connection, not from opening.
    auto store = NewStore();
    for (const QString& sql : damage)
        QVERIFY(Exec(sql));

    if (roomTableDamaged) {
        // Three failures follow: this read, the RoomTime write and the NewRoom write. Because the
        // RoomTime write fails, it adds no row and logs no new room.
        QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(0));
        RecordTest::Write(*store,
                          RecordTest::RoomTime(u"101"_s, 45356.5)); // fails: no room is added
        RecordTest::Write(*store, RecordTest::NewRoom(u"101"_s, 45356.5));
        QCOMPARE(Log().size(), 3);
    } else {
        RecordTest::Write(*store, RecordTest::IssueRecord(u"R1"_s, u"1"_s, u"101"_s, 1, 1, 1, 1,
                                                          false, u"G"_s, 1));
        QCOMPARE(Log().size(), 1);
    }
    // The database's own message, alone, on one line.
    for (const QString& entry : Log())
        QVERIFY2(expected.match(entry).hasMatch(), qPrintable(entry));

    // The caller goes on, and the rest of the database still serves.
    if (roomTableDamaged) {
        // A record still goes in although the room table is broken, and the log stays at three
        // entries.
        RecordTest::Write(*store, RecordTest::IssueRecord(u"R1"_s, u"1"_s, u"101"_s, 1, 1, 1, 1,
                                                          false, u"G"_s, 1));
        QCOMPARE(Rows(u"select CardNo from T_IssueCardRecord"_s).size(), 1);
        QCOMPARE(Log().size(), 3);
    } else {
        // With the record table broken, a room write still adds its row and logs the new room.
        RecordTest::Write(*store, RecordTest::RoomTime(u"101"_s, 45356.5));
        QCOMPARE(Log().last(), u"新建房间101"_s);
    }
}

void tst_DoorlockRecordManager::lockedDatabase()
{
    auto store = NewStore();
    QCOMPARE(Log(), QStringList());

    // Another program holds the database (SQLite) or the table (PostgreSQL) exclusively.
    QString expected;
    if (IsPostgres()) {
        QVERIFY(Exec(u"BEGIN"_s));
        QVERIFY(Exec(u"LOCK TABLE T_Room IN ACCESS EXCLUSIVE MODE"_s));
        expected = u"canceling statement due to lock timeout"_s;
    } else {
        QVERIFY(Exec(u"BEGIN EXCLUSIVE"_s));
        expected = u"database is locked"_s;
    }

    // While the lock holds, the write and then the read each fail with the database's lock
    // message. The 300 ms lock wait from init keeps this short.
    RecordTest::Write(*store, RecordTest::RoomTime(u"101"_s, 45356.5));
    QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(0));
    // Two entries: one from the write and one from the read.
    QCOMPARE(Log().size(), 2);
    for (const QString& entry : Log())
        QVERIFY2(entry.contains(expected), qPrintable(entry));

    // Once released, the same write succeeds as a first write, so it logs the new room.
    QVERIFY(Exec(u"ROLLBACK"_s));
    RecordTest::Write(*store, RecordTest::RoomTime(u"101"_s, 45356.5));
    QCOMPARE(Log().mid(2), QStringList{u"新建房间101"_s});
    QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(45356.5));
}

void tst_DoorlockRecordManager::lostConnection()
{
    if (!IsPostgres())
        QSKIP("an SQLite file has no server connection to lose");

    auto store = NewStore();
    RecordTest::Write(*store, RecordTest::RoomTime(u"101"_s, 45356.5));
    QCOMPARE(Log(), QStringList{u"新建房间101"_s});

    // The server ends the store's session, as a restart or an administrator would.
    const QList<QVariantList> ended =
        Rows(u"select pg_terminate_backend(pid) from pg_stat_activity "
             u"where datname = current_database() and pid <> pg_backend_pid() "
             u"and backend_type = 'client backend'"_s);
    // Exactly one other client session on the database is ended, namely the store's, because the
    // query excludes admin's own backend.
    QCOMPARE(ended.size(), 1);
    QVERIFY(ended[0][0].toBool());

    // The statement that finds the connection gone fails and is logged ...
    RecordTest::Write(*store, RecordTest::RoomTime(u"102"_s, 45357.5));
    // The first statement after the loss fails. Its entry is not a new-room entry, so 102 was not
    // stored.
    QCOMPARE(Log().size(), 2);
    QVERIFY(!Log()[1].startsWith(u"新建房间"_s));

    // ... and the next one connects afresh.
    RecordTest::Write(*store, RecordTest::RoomTime(u"102"_s, 45357.5));
    // The retry reconnects, stores 102 and logs it as new. 101, written before the loss, is still
    // there.
    QCOMPARE(Log().mid(2), QStringList{u"新建房间102"_s});
    QCOMPARE(Exact(store->GetLastCheckInTime(u"101"_s)), Exact(45356.5));
    QCOMPARE(Exact(store->GetLastCheckInTime(u"102"_s)), Exact(45357.5));
}

void tst_DoorlockRecordManager::concurrentOperations()
{
    // Round r writes room C(r % 4), so every thread writes C0 and C1 three times and C2 and C3
    // twice, all on one shared store.
    constexpr int threadCount = 8;
    constexpr int rounds = 10;
    constexpr int rooms = 4;
    auto store = NewStore();

    // Every thread updates the same new rooms. If an update and its insert could interleave
    // with another update, a room would be added twice.
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Every thread uses the same store through the captured reference, so its calls run
        // concurrently.
        threads.emplace_back([&store, t] {
            for (int r = 0; r < rounds; ++r) {
                const QString room = u"C"_s + QString::number(r % rooms);
                RecordTest::Write(*store, RecordTest::RoomTime(room, 45000.0 + t * 100 + r));
                RecordTest::Write(
                    *store, RecordTest::IssueRecord(QString::number(t) + u'-' + QString::number(r),
                                                    u"1"_s, room, 1, 1, 1, 1, false, u"G"_s, 1));
                // The result is ignored; the call only adds concurrent reads to the mix.
                store->GetLastCheckInTime(room);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    QStringList expectedLog;
    for (int r = 0; r < rooms; ++r)
        expectedLog << u"新建房间C"_s + QString::number(r);
    // Sorted because threads log in any order. Exactly one new-room entry per room is allowed.
    QStringList log = Log();
    log.sort();
    QCOMPARE(log, expectedLog);
    // Four rows: no room was inserted twice.
    QCOMPARE(Rows(u"select RoomNo from T_Room"_s).size(), rooms);

    QSet<QString> records;
    for (const QVariantList& row : Rows(u"select RegisterId from T_IssueCardRecord"_s))
        records.insert(row[0].toString());
    // All 80 records, each with its own "t-r" register id, must be stored.
    QCOMPARE(records.size(), threadCount * rounds);
    for (int t = 0; t < threadCount; ++t) {
        for (int r = 0; r < rounds; ++r)
            QVERIFY(records.contains(QString::number(t) + u'-' + QString::number(r)));
    }
}

void tst_DoorlockRecordManager::killedWriter_data()
{
    // How many records the child must report before it is killed: right after the first one, or
    // well into the stream.
    QTest::addColumn<int>("reportedBeforeKill");
    QTest::newRow("after the first record") << 1;
    QTest::newRow("amid a stream of records") << 40;
}

void tst_DoorlockRecordManager::killedWriter()
{
    QFETCH(int, reportedBeforeKill);
    const QString childLog = m_dir->filePath(u"child.LOG"_s);
    // These follow the writer's usage: log, driver and database, plus host, port and user for
    // PostgreSQL.
    QStringList args{childLog, m_settings.Driver, m_settings.Database};
    if (IsPostgres())
        args << m_settings.Host << QString::number(m_settings.Port) << m_settings.User;

    TChildProcess child;
    QString error;
    QVERIFY2(
        child.Start(QCoreApplication::applicationDirPath() + u"/tst_records_writer"_s, args, error),
        qPrintable(error));

    // Only complete lines are counted. Each wait lasts up to 60 s, and a timeout fails with the
    // child's stderr.
    while (child.Out().count('\n') < reportedBeforeKill) {
        QVERIFY2(child.WaitForOutput(60000), qPrintable(u"the writer stopped writing: "_s +
                                                        QString::fromLocal8Bit(child.Err())));
    }
    child.Kill(); // SIGKILL: no clean-up of any kind

    // Every record reported as written is there, in a sound database.
    const QList<QByteArray> lines = child.Out().split('\n');
    qlonglong reported = 0;
    // Numbers must run 1, 2, 3 and so on in order. The empty piece after the final newline is
    // skipped.
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        QCOMPARE(line.toLongLong(), reported + 1);
        ++reported;
    }
    // The child may have reported more than asked before the kill took effect.
    QVERIFY(reported >= reportedBeforeKill);

    // SQLite only: the file must pass integrity_check after the kill.
    if (!IsPostgres()) {
        const QList<QVariantList> check = Rows(u"PRAGMA integrity_check"_s);
        QCOMPARE(check.size(), 1);
        QCOMPARE(check[0][0].toString(), u"ok"_s);
    }
    QSet<qlonglong> stored;
    for (const QVariantList& row : Rows(u"select RegisterId from T_IssueCardRecord"_s))
        stored.insert(row[0].toString().toLongLong());
    for (qlonglong i = 1; i <= reported; ++i)
        QVERIFY2(stored.contains(i), qPrintable(u"record "_s + QString::number(i) + u" lost"_s));
    // The one in flight at the kill may or may not have been written.
    QVERIFY(stored.size() == reported || stored.size() == reported + 1);
    // The child logged nothing, so none of its writes failed before the kill.
    QCOMPARE(LogEntries(LogText(childLog)), QStringList());
}

void tst_DoorlockRecordManager::serverLimits()
{
    if (!IsPostgres())
        QSKIP("SQLite has no server to wait for");
    // The store's own connection settings: libpq refuses a keyword it does not know, and the
    // server applies the statement limit to the session.
    TRecordConnection connection(u"limits"_s);
    connection.Configure(m_settings);
    QSqlQuery& query = connection.Prepare(u"select current_setting('statement_timeout')"_s);
    connection.Exec(query);
    QVERIFY(query.next());
    // 10s is what Configure sets. It does not follow from m_settings' lock and answer waits, which
    // init sets to 300 ms and 600000 ms.
    QCOMPARE(query.value(0).toString(), u"10s"_s);
}

void tst_DoorlockRecordManager::heldStoreKeepsWritesInOutbox()
{
    // With an outbox set, writes that cannot be stored are kept instead of dropped.
    m_settings.OutboxPath = m_dir->filePath(u"Outbox.dat"_s);
    auto store = NewStore();
    // The first write goes straight through and leaves the outbox empty.
    QVERIFY(store->Settle(store->StartWrite(RoomTime(u"R1"_s, 1.5))));
    QCOMPARE(store->OutboxSize(), 0);

    // Another program holds the database (SQLite) or the tables (PostgreSQL).
    if (IsPostgres()) {
        QVERIFY(Exec(u"BEGIN"_s));
        QVERIFY(Exec(u"LOCK TABLE T_Room, T_IssueCardRecord IN ACCESS EXCLUSIVE MODE"_s));
    } else {
        QVERIFY(Exec(u"BEGIN EXCLUSIVE"_s));
    }
    // Three rounds of a room write and a record while the store is held: every Settle reports
    // false, and each write is kept, six in all.
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(!store->Settle(store->StartWrite(RoomTime(u"R1"_s, 2.5 + i))));
        QVERIFY(!store->Settle(store->StartWrite(IssueRecord(QString::number(i)))));
    }
    QCOMPARE(store->OutboxSize(), 6);
    // A copy card sees the time the outbox holds for its room.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"R1"_s)), Exact(5.5));
    QCOMPARE(Log().filter(u" kept in Outbox.dat"_s).size(), 6);
    QCOMPARE(Log().filter(u" replayed"_s).size(), 0);

    // Released: the store's thread replays the outbox by itself, each write once.
    QVERIFY(Exec(u"ROLLBACK"_s));
    // Polls for up to 120 s while the store's thread empties the outbox.
    QTRY_COMPARE_WITH_TIMEOUT(store->OutboxSize(), 0, 120000);
    // The outbox file holds nothing once the replay is done.
    QCOMPARE(QFileInfo(m_settings.OutboxPath).size(), 0);
    QCOMPARE(Rows(u"select RegisterId from T_IssueCardRecord order by RegisterId"_s),
             (QList<QVariantList>{{u"1"_s}, {u"2"_s}, {u"3"_s}}));
    const QList<QVariantList> rooms = Rows(u"select RoomNo, LastCheckInTime from T_Room"_s);
    // Still one room row, holding 5.5, the last of the three kept room times.
    QCOMPARE(rooms.size(), 1);
    QCOMPARE(Exact(rooms[0][1].toDouble()), Exact(5.5));
    // Seven done keys: the direct first write plus the six replayed writes.
    QCOMPARE(Rows(u"select OutboxKey from T_Outbox_Done"_s).size(), 7);
    QCOMPARE(Log().filter(u" replayed"_s).size(), 6);
    QCOMPARE(Log().filter(u"issue record of card 2024030712000101 for room 0101 replayed"_s).size(),
             3);

    // A replay a second time finds nothing to do, and the store takes writes again at once.
    QVERIFY(store->ReplayOutbox());
    QVERIFY(store->Settle(store->StartWrite(RoomTime(u"R1"_s, 9.5))));
    QCOMPARE(Exact(store->GetLastCheckInTime(u"R1"_s)), Exact(9.5));
    QCOMPARE(Log().filter(u" replayed"_s).size(), 6);
}

void tst_DoorlockRecordManager::pausedServer()
{
    if (!IsPostgres())
        QSKIP("needs the PostgreSQL test server");
    const QString pgFile = qEnvironmentVariable("DOORLOCK_TEST_PG_FILE");
    if (pgFile.isEmpty())
        QSKIP("the test server's folder is known only through DOORLOCK_TEST_PG_FILE");
    m_settings.OutboxPath = m_dir->filePath(u"Outbox.dat"_s);
    // A 300 ms answer wait lets each call give up on the paused server quickly.
    m_settings.AnswerWaitMs = 300;
    auto store = NewStore();
    QVERIFY(store->Settle(store->StartWrite(RoomTime(u"R1"_s, 1.5))));

    // The postmaster and every process it started.
    std::optional<TPausedProcesses> paused(
        std::in_place,
        TPausedProcesses::ServerProcesses(QFileInfo(pgFile).absolutePath() + u"/data"_s));
    // A count of one or fewer means the data folder did not lead to a running server.
    QVERIFY2(paused->Count() > 1, "the test server's processes were not found");
    // Each call returns while the server is stopped: the room write gets stuck in the server,
    // the record waits behind it, the reads too: the room's kept time is read from the outbox.
    QVERIFY(!store->Settle(store->StartWrite(RoomTime(u"R1"_s, 2.5))));
    QVERIFY(!store->Settle(store->StartWrite(IssueRecord(u"1"_s))));
    // The read for R1 gets 2.5 from the outbox while the server is stopped; R2 has nothing kept
    // and reads 0.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"R1"_s)), Exact(2.5));
    QCOMPARE(Exact(store->GetLastCheckInTime(u"R2"_s)), Exact(0));
    QCOMPARE(store->OutboxSize(), 2);
    const QStringList log = Log();
    // Two writes and two reads, but three answer-wait entries: one of the four calls returns
    // without waiting for the store.
    QCOMPARE(log.filter(u"record store did not answer within"_s).size(), 3);
    QCOMPARE(log.filter(u" kept in Outbox.dat"_s).size(), 2);
    QVERIFY2(!paused->Resume(), "the store waited until the watchdog resumed the server");
    paused.reset();

    // The stuck room write commits once the server runs again, with its key: the replay skips
    // it and stores only the record.
    QTRY_COMPARE_WITH_TIMEOUT(store->OutboxSize(), 0, 120000);
    QCOMPARE(Rows(u"select RegisterId from T_IssueCardRecord"_s), (QList<QVariantList>{{u"1"_s}}));
    const QList<QVariantList> rooms = Rows(u"select LastCheckInTime from T_Room"_s);
    QCOMPARE(rooms.size(), 1);
    QCOMPARE(Exact(rooms[0][0].toDouble()), Exact(2.5));
    // Three done keys: the first write, the stuck room write that committed later, and the
    // replayed record.
    QCOMPARE(Rows(u"select OutboxKey from T_Outbox_Done"_s).size(), 3);
    QCOMPARE(
        Log().filter(u" replayed"_s),
        QStringList{u"outbox: issue record of card 2024030712000101 for room 0101 replayed"_s});
}

void tst_DoorlockRecordManager::killedWhileKept()
{
    // The store is held, so every record goes to the outbox; the writer is killed; the next
    // store on the same outbox replays what it had kept.
    if (IsPostgres()) {
        QVERIFY(Exec(u"BEGIN"_s));
        QVERIFY(Exec(u"LOCK TABLE T_IssueCardRecord IN ACCESS EXCLUSIVE MODE"_s));
    } else {
        QVERIFY(Exec(u"BEGIN EXCLUSIVE"_s));
    }
    const QString outbox = m_dir->filePath(u"Outbox.dat"_s);
    QStringList args{m_dir->filePath(u"child.LOG"_s), m_settings.Driver, m_settings.Database};
    if (IsPostgres())
        args << m_settings.Host << QString::number(m_settings.Port) << m_settings.User;
    // Set only around Start and unset right after, so the child inherits the variable.
    qputenv("DOORLOCK_TEST_OUTBOX", QFile::encodeName(outbox));
    TChildProcess child;
    QString error;
    const bool started =
        child.Start(QCoreApplication::applicationDirPath() + u"/tst_records_writer"_s, args, error);
    qunsetenv("DOORLOCK_TEST_OUTBOX");
    QVERIFY2(started, qPrintable(error));
    // Twenty records reported, each settled, so each must be in the outbox.
    while (child.Out().count('\n') < 20) {
        QVERIFY2(child.WaitForOutput(60000), qPrintable(u"the writer stopped writing: "_s +
                                                        QString::fromLocal8Bit(child.Err())));
    }
    child.Kill();
    // Lines are printed in order, so the last number printed equals the count reported.
    qlonglong reported = 0;
    for (const QByteArray& line : child.Out().split('\n')) {
        if (!line.isEmpty())
            reported = line.toLongLong();
    }
    QVERIFY(Exec(u"ROLLBACK"_s));
    // The held table received none of the child's records before the release.
    QCOMPARE(Rows(u"select count(*) from T_IssueCardRecord"_s).value(0).value(0).toInt(), 0);

    m_settings.OutboxPath = outbox;
    // A new store on the same outbox replays what the killed child kept.
    auto store = NewStore();
    QTRY_COMPARE_WITH_TIMEOUT(store->OutboxSize(), 0, 120000);
    QMap<qlonglong, int> stored;
    for (const QVariantList& row : Rows(u"select RegisterId from T_IssueCardRecord"_s))
        ++stored[row[0].toString().toLongLong()];
    // Each reported record must appear exactly once; a replay must not store any record twice.
    for (qlonglong i = 1; i <= reported; ++i)
        QVERIFY2(stored.value(i) == 1,
                 qPrintable(u"record "_s + QString::number(i) + u" stored "_s +
                            QString::number(stored.value(i)) + u" times"_s));
    // The one in flight at the kill may have been kept or not.
    QVERIFY(stored.size() == reported || stored.size() == reported + 1);
    // This also covers the possible unreported record: even that one must not be doubled.
    for (const int times : stored)
        QCOMPARE(times, 1);
}

void tst_DoorlockRecordManager::unwritableOutboxKeepsWritesInMemory()
{
    // A folder has the outbox's name: no line can be appended to it.
    m_settings.OutboxPath = m_dir->filePath(u"Outbox.dat"_s);
    // A folder named Outbox.dat makes every append fail, so kept writes can live only in the
    // store's memory.
    QVERIFY(QDir(m_dir->path()).mkdir(u"Outbox.dat"_s));
    // The answer wait is short, so the held store outlasts it.
    m_settings.AnswerWaitMs = 300;
    auto store = NewStore();
    QVERIFY(HoldStore());

    // A card step's writes, while the store is held longer than the answer wait.
    const auto room = store->StartWrite(RoomTime(u"0101"_s, 2.5));
    const auto record = store->StartWrite(IssueRecord(u"1"_s));
    QVERIFY(!store->Settle(room));
    QVERIFY(!store->Settle(record));
    // OutboxSize counts writes held in memory as well.
    QCOMPARE(store->OutboxSize(), 2);
    // Each write is in the log whole, as its outbox line would hold it.
    const QStringList held = Log().filter(u" held in memory: "_s);
    QCOMPARE(held.size(), 2);
    // Takes the record's entry from the opening brace after ": " to the end, which is the write as
    // JSON.
    const QString json = held.last().mid(held.last().indexOf(u": {"_s) + 2);
    QVERIFY2(json.contains(u"\"guest\":\"张三\""_s), qPrintable(json));
    QVERIFY2(json.contains(u"\"register\":\"1\""_s), qPrintable(json));
    // A one-second pause shows that nothing gets written while the hold lasts.
    QTest::qWait(1000);
    QCOMPARE(Rows(u"select count(*) from T_IssueCardRecord"_s).value(0).value(0).toInt(), 0);

    // Let go: the writes held in memory are replayed like those in the file.
    QVERIFY(Exec(u"ROLLBACK"_s));
    QTRY_COMPARE_WITH_TIMEOUT(store->OutboxSize(), 0, 120000);
    // The guest name comes through the memory-held path unchanged.
    QCOMPARE(Rows(u"select RegisterId, GuestName from T_IssueCardRecord"_s),
             (QList<QVariantList>{{u"1"_s, u"张三"_s}}));
    const QList<QVariantList> rooms = Rows(u"select LastCheckInTime from T_Room"_s);
    QCOMPARE(rooms.size(), 1);
    QCOMPARE(Exact(rooms[0][0].toDouble()), Exact(2.5));
}

void tst_DoorlockRecordManager::refusedWriteIsSetAside()
{
    m_settings.OutboxPath = m_dir->filePath(u"Outbox.dat"_s);
    // The trigger rejects only inserts whose guest name is Refused, so the second record fails on
    // every try while the others pass.
    if (IsPostgres()) {
        QVERIFY(Exec(u"create or replace function refuse_guest() returns trigger language plpgsql "
                     u"as $$ begin if new.GuestName = 'Refused' then raise exception 'refused'; "
                     u"end if; return new; end $$"_s));
        QVERIFY(Exec(u"create trigger refuse_guest before insert on T_IssueCardRecord for each "
                     u"row execute function refuse_guest()"_s));
    } else {
        QVERIFY(Exec(u"create trigger refuse_guest before insert on T_IssueCardRecord when "
                     u"new.GuestName='Refused' begin select raise(abort,'refused'); end"_s));
    }
    auto store = NewStore();
    for (int i = 1; i <= 5; ++i) {
        TStoreWrite write = IssueRecord(QString::number(i));
        if (i == 2)
            write.GuestName = u"Refused"_s;
        // Settle's result is not checked; the outcome is read from the tables and the outbox
        // afterwards.
        store->Settle(store->StartWrite(write));
    }

    // The refused write is set aside after a few tries; the writes behind it go on.
    QTRY_COMPARE_WITH_TIMEOUT(
        Rows(u"select RegisterId from T_IssueCardRecord order by RegisterId"_s),
        (QList<QVariantList>{{u"1"_s}, {u"3"_s}, {u"4"_s}, {u"5"_s}}), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(store->OutboxSize(), 0, 120000);
    // The refused write has left the outbox; it sits in Outbox.rejected in the same folder.
    QCOMPARE(QFileInfo(m_settings.OutboxPath).size(), 0);

    QFile rejected(m_dir->filePath(u"Outbox.rejected"_s));
    QVERIFY(rejected.open(QIODevice::ReadOnly));
    const QByteArray lines = rejected.readAll();
    // One line: only the refused write was set aside, and only once.
    QCOMPARE(lines.count('\n'), 1);
    // The line parses back to the same write. Key and Seq are copied from it because IssueRecord
    // does not set them.
    const auto item = TRecordOutbox::Parse(lines);
    QVERIFY(item);
    TStoreWrite expected = IssueRecord(u"2"_s);
    expected.GuestName = u"Refused"_s;
    expected.Key = item->Key;
    expected.Seq = item->Seq;
    QVERIFY(*item == expected);
    // Its every field is in the log too.
    QCOMPARE(Log().filter(QString::fromUtf8(lines.mid(9).chopped(1))).size(), 1);
}

void tst_DoorlockRecordManager::keptRoomTimeWhileStoreIsStuck()
{
    m_settings.OutboxPath = m_dir->filePath(u"Outbox.dat"_s);
    // The 3000 ms lock wait outlasts the 300 ms answer wait, so the store's thread is still
    // blocked when the read comes.
    m_settings.AnswerWaitMs = 300;
    m_settings.LockTimeoutMs = 3000;
    auto store = NewStore();
    QVERIFY(HoldStore());
    QVERIFY(!store->Settle(store->StartWrite(RoomTime(u"0101"_s, 5.5))));
    QCOMPARE(store->OutboxSize(), 1);
    // The store's thread still waits for the lock: a copy card's read gets the kept time.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"0101"_s)), Exact(5.5));
    QVERIFY(Exec(u"ROLLBACK"_s));
}

void tst_DoorlockRecordManager::cardStepWaitsForAStuckStoreOnce()
{
    // A copy card's step against a held store whose outbox cannot be written: the read, the
    // new room and the record share one answer wait, so only the first of them waits at all.
    m_settings.OutboxPath = m_dir->filePath(u"Outbox.dat"_s);
    QVERIFY(QDir(m_dir->path()).mkdir(u"Outbox.dat"_s));
    m_settings.AnswerWaitMs = 300;
    m_settings.LockTimeoutMs = 3000;
    auto store = NewStore();
    QVERIFY(HoldStore());
    // One budget is shared by the read and both settles.
    auto budget = store->NewWaitBudget();
    // The read uses up the whole 300 ms and returns 0, because nothing is kept for 0101 yet.
    QCOMPARE(Exact(store->GetLastCheckInTime(u"0101"_s, &budget)), Exact(0));
    QVERIFY(!store->Settle(store->StartWrite(RecordTest::NewRoom(u"0101"_s, 3.5)), &budget));
    QVERIFY(!store->Settle(store->StartWrite(IssueRecord(u"1"_s)), &budget));
    // Nothing is left after the first wait, so the later calls do not wait, and the log holds one
    // timeout.
    QCOMPARE(budget.LeftMs(), 0);
    QCOMPARE(Log().filter(u"record store did not answer within"_s).size(), 1);
    // Both writes are held in memory, since the outbox path is a folder.
    QCOMPARE(store->OutboxSize(), 2);
    QVERIFY(Exec(u"ROLLBACK"_s));
    QTRY_COMPARE_WITH_TIMEOUT(store->OutboxSize(), 0, 120000);
    QCOMPARE(Rows(u"select RegisterId from T_IssueCardRecord"_s), (QList<QVariantList>{{u"1"_s}}));
}

QTEST_GUILESS_MAIN(tst_DoorlockRecordManager)
#include "tst_doorlockrecordmanager.moc"
