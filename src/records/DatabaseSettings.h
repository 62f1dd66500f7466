#pragma once

#include <QString>

// Where the record store lives: the optional [Database] section of the site settings (it names
// drivers, files and servers, so only root or administrators may change it). Without it the
// store is the SQLite file Client.db in the data folder.
//
//   [Database]
//   Driver=QSQLITE      QSQLITE (default), QPSQL or QODBC
//   Database=...        QSQLITE: the database file (relative to the program's folder);
//                       QPSQL: the database name;
//                       QODBC: a complete ODBC connection string, e.g. for a hotel's existing
//                       Access file on Windows:
//                       Driver={Microsoft Access Driver (*.mdb, *.accdb)};Dbq=C:\Hotel\Client.mdb;
//   Host=...            QPSQL: server name or address
//   Port=...            QPSQL: server port, 1 to 65535 (driver default when missing or -1)
//   User=...            QPSQL/QODBC: user name
//   Password=...        QPSQL/QODBC: password
//
// A plain value type; not shared between threads.
struct TDatabaseSettings
{
    QString Driver = QStringLiteral("QSQLITE");
    QString Database;
    QString Host;
    int Port = -1; // -1: the driver's default
    QString User;
    QString Password;
    // How long a statement waits for a lock that another program holds before it fails
    // (SQLite and PostgreSQL).
    int LockTimeoutMs = 5000;
    // PostgreSQL: how long the server lets one statement run before it cancels it.
    int StatementTimeoutMs = 10000;
    // How long a card step waits for the store before it goes on without it: a read then
    // gives 0, a write is kept in the outbox.
    int AnswerWaitMs = 2000;
    // The outbox file for writes the store could not take in time; empty: no outbox.
    QString OutboxPath;

    // The SQLite file Client.db in programDir (which ends with a separator).
    static TDatabaseSettings BesideProgram(const QString& programDir);
    // Reads the [Database] section of iniPath; missing keys, and a port outside its range, keep
    // the defaults above. The outbox is Outbox.dat in programDir.
    static TDatabaseSettings Load(const QString& iniPath, const QString& programDir);

    bool IsSQLite() const { return Driver == QLatin1String("QSQLITE"); }
};
