#pragma once

#include "records/DatabaseSettings.h"

#include <QString>

#include <vector>

#include <sys/types.h>

class QSqlDatabase;

// A database of its own on the PostgreSQL test server, with the program's tables, dropped
// again at the end; other tests keep using the server meanwhile. One at a time per process
// (its connections have fixed names). Not thread-safe.
class TScratchDatabase
{
public:
    explicit TScratchDatabase(const TDatabaseSettings& server);
    ~TScratchDatabase();
    TScratchDatabase(const TScratchDatabase&) = delete;
    TScratchDatabase& operator=(const TScratchDatabase&) = delete;

    QString Problem() const { return m_problem; }
    QString Name() const { return m_name; }

    // The [Database] lines that point the program at it.
    QString OptionLines() const;

    // The server processes that serve the program's connections.
    std::vector<pid_t> Backends();

    // The rows of T_IssueCardRecord; -1 when they cannot be counted.
    int IssueRecords();

private:
    QSqlDatabase Connect(const QString& connection, const QString& database) const;
    bool Exec(QSqlDatabase& db, const QString& statement);

    const TDatabaseSettings m_server;
    const QString m_name;
    QString m_problem;
};
