// Where the record store lives: the optional [Database] section of Option.ini.

#include "records/DatabaseSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Data-driven test of TDatabaseSettings::Load. Each row writes an Option.ini, or none, into a
// fresh temporary folder and compares every field Load returns.
class tst_DatabaseSettings : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
};

void tst_DatabaseSettings::load_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no Option.ini at all
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("database"); // "<dir>" stands for the program's folder
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    // The expected Database when Load falls back to an SQLite file beside the program; load()
    // swaps <dir> for the temporary folder.
    const QString besideProgram = u"<dir>Client.db"_s;
    // The defaults when nothing is configured: the QSQLITE driver, port -1, and an empty host,
    // user and password.
    QTest::newRow("no Option.ini") << QByteArray() << u"QSQLITE"_s << besideProgram << QString()
                                   << -1 << QString() << QString();
    // Other sections alone leave the defaults in place, so only [Database] is read.
    QTest::newRow("no [Database] section")
        << QByteArray("[DoorlockOption]\r\nPortName=COM1\r\n[SysOption]\r\nDoorlockPortNo=8886\r\n")
        << u"QSQLITE"_s << besideProgram << QString() << -1 << QString() << QString();
    QTest::newRow("shared PostgreSQL server")
        << QByteArray("[Database]\r\nDriver=QPSQL\r\nDatabase=doorlock\r\nHost=db.hotel.lan\r\n"
                      "Port=5433\r\nUser=desk\r\nPassword=s3cret\r\n")
        << u"QPSQL"_s << u"doorlock"_s << u"db.hotel.lan"_s << 5433 << u"desk"_s << u"s3cret"_s;
    // Section and key names match in any case, and the driver value comes back as QPSQL although
    // the file says qpsql.
    QTest::newRow("driver in lower case, no port")
        << QByteArray("[database]\r\ndriver=qpsql\r\ndatabase=doorlock\r\n") << u"QPSQL"_s
        << u"doorlock"_s << QString() << -1 << QString() << QString();
    // A port that is not a number gives -1, the same as no port, rather than the 0 that toInt
    // would give.
    QTest::newRow("port not a number")
        << QByteArray("[Database]\r\nDriver=QPSQL\r\nPort=fifty\r\n") << u"QPSQL"_s << QString()
        << QString() << -1 << QString() << QString();
    // A relative Database is resolved against the program folder. With no Driver key, the driver
    // stays QSQLITE.
    QTest::newRow("SQLite file relative to the program")
        << QByteArray("[Database]\r\nDatabase=data/Rooms.db\r\n") << u"QSQLITE"_s
        << u"<dir>data/Rooms.db"_s << QString() << -1 << QString() << QString();
#ifdef Q_OS_WIN
    // A full path there names its drive; Qt's paths have forward slashes.
    QTest::newRow("SQLite file elsewhere")
        << QByteArray("[Database]\r\nDriver=QSQLITE\r\nDatabase=D:\\Hotel\\Client.db\r\n")
        << u"QSQLITE"_s << u"D:/Hotel/Client.db"_s << QString() << -1 << QString() << QString();
#else
    // An absolute path is kept exactly as written.
    QTest::newRow("SQLite file elsewhere")
        << QByteArray("[Database]\r\nDriver=QSQLITE\r\nDatabase=/srv/doorlock/Client.db\r\n")
        << u"QSQLITE"_s << u"/srv/doorlock/Client.db"_s << QString() << -1 << QString()
        << QString();
#endif
    // For a driver other than SQLite, the Database value passes through whole, with semicolons,
    // braces and backslashes intact and no path handling.
    QTest::newRow("ODBC connection string")
        << QByteArray("[Database]\r\nDriver=QODBC\r\nDatabase=Driver={Microsoft Access Driver "
                      "(*.mdb, *.accdb)};Dbq=C:\\Hotel\\Client.mdb;\r\n")
        << u"QODBC"_s
        << u"Driver={Microsoft Access Driver (*.mdb, *.accdb)};Dbq=C:\\Hotel\\Client.mdb;"_s
        << QString() << -1 << QString() << QString();
}

void tst_DatabaseSettings::load()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, driver);
    QFETCH(QString, database);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);

    // Each row gets its own folder, so a file from an earlier row never leaks in; the folder is
    // removed when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString programDir = dir.path() + u'/';
    const QString iniPath = programDir + u"Option.ini"_s;
    // An empty ini column leaves Option.ini absent rather than writing an empty file.
    if (!ini.isEmpty()) {
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }

    // programDir ends in a slash, which matches the expected <dir> values that are joined to a
    // file name without a separator.
    const TDatabaseSettings settings = TDatabaseSettings::Load(iniPath, programDir);
    QCOMPARE(settings.Driver, driver);
    QCOMPARE(settings.Database, QString(database).replace(u"<dir>"_s, programDir));
    QCOMPARE(settings.Host, host);
    QCOMPARE(settings.Port, port);
    QCOMPARE(settings.User, user);
    QCOMPARE(settings.Password, password);
    // IsSQLite must agree with the driver string in every row, the default case included.
    QCOMPARE(settings.IsSQLite(), driver == u"QSQLITE"_s);
}

QTEST_GUILESS_MAIN(tst_DatabaseSettings)
#include "tst_databasesettings.moc"
