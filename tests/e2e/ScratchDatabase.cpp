/*
 * Creates a PostgreSQL database named after the test process, loads the program's schema into it,
 * and drops it in the destructor. The constructor opens a connection to the maintenance database
 * under a fixed name and keeps it for Backends and the destructor. Short-lived connections for the
 * tables and for IssueRecords are added and removed by name around each use. Any failure stops the
 * constructor and leaves its reason in m_problem.
 */
#include "ScratchDatabase.h"

#include "RecordTestSupport.h"
#include "records/SchemaStatements.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString AdminConnection = u"admin"_s;

} // namespace

// The process id in the name keeps test processes that run at the same time apart.
TScratchDatabase::TScratchDatabase(const TDatabaseSettings& server)
    : m_server(server),
      m_name(u"doorlock_e2e_"_s + QString::number(QCoreApplication::applicationPid()))
{
    // The maintenance database: no session on the tests' shared database, where other tests
    // end every session but their own.
    QSqlDatabase admin = Connect(AdminConnection, u"postgres"_s);
    if (!admin.open()) {
        m_problem = u"PostgreSQL test server unreachable: "_s + admin.lastError().text();
        return;
    }
    // A database left by an earlier process with the same id is dropped first; with (force) ends
    // its sessions, so the drop does not wait on them.
    if (!Exec(admin, u"drop database if exists "_s + m_name + u" with (force)"_s) ||
        !Exec(admin, u"create database "_s + m_name))
        return;
    QFile schema(RecordTest::RecordsSourceFile(u"schema-postgresql.sql"_s));
    if (!schema.open(QIODevice::ReadOnly)) {
        m_problem = schema.fileName() + u": "_s + schema.errorString();
        return;
    }
    {
        // The enclosing scope ends this handle before removeDatabase, which would otherwise find
        // the connection still in use.
        QSqlDatabase tables = Connect(u"tables"_s, m_name);
        if (!tables.open()) {
            m_problem = tables.lastError().text();
        } else {
            for (const QString& statement : SchemaStatements(QString::fromUtf8(schema.readAll()))) {
                // Loading stops at the first failing statement, which Exec has recorded.
                if (!Exec(tables, statement))
                    break;
            }
        }
    }
    QSqlDatabase::removeDatabase(u"tables"_s);
}

TScratchDatabase::~TScratchDatabase()
{
    {
        QSqlDatabase admin = QSqlDatabase::database(AdminConnection);
        // If the constructor never opened the admin connection, nothing is dropped, but its name
        // is still removed.
        if (admin.isOpen())
            Exec(admin, u"drop database if exists "_s + m_name + u" with (force)"_s);
    }
    QSqlDatabase::removeDatabase(AdminConnection);
}

QString TScratchDatabase::OptionLines() const
{
    return u"[Database]\r\nDriver=QPSQL\r\nDatabase="_s + m_name + u"\r\nHost="_s + m_server.Host +
           u"\r\nPort="_s + QString::number(m_server.Port) + u"\r\nUser="_s + m_server.User +
           u"\r\nPassword="_s + m_server.Password + u"\r\n"_s;
}

std::vector<pid_t> TScratchDatabase::Backends()
{
    std::vector<pid_t> pids;
    QSqlQuery query(QSqlDatabase::database(AdminConnection));
    // Only client backends count, so background processes attached to the database are left out.
    // The admin connection is on the maintenance database and never matches. The list is empty
    // when the query fails.
    query.prepare(u"select pid from pg_stat_activity where datname = :name "
                  u"and backend_type = 'client backend'"_s);
    query.bindValue(u":name"_s, m_name);
    if (query.exec()) {
        while (query.next())
            pids.push_back(query.value(0).toInt());
    }
    return pids;
}

int TScratchDatabase::IssueRecords()
{
    QSqlDatabase tables = Connect(u"count"_s, m_name);
    int count = -1;
    if (tables.open()) {
        QSqlQuery query(tables);
        if (query.exec(u"select count(*) from T_IssueCardRecord"_s) && query.next())
            count = query.value(0).toInt();
    }
    // Releases the handle so that removeDatabase can drop the connection.
    tables = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"count"_s);
    return count;
}

QSqlDatabase TScratchDatabase::Connect(const QString& connection, const QString& database) const
{
    // A connection already registered under this name is replaced.
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_s, connection);
    db.setHostName(m_server.Host);
    db.setPort(m_server.Port);
    db.setDatabaseName(database);
    db.setUserName(m_server.User);
    db.setPassword(m_server.Password);
    return db;
}

bool TScratchDatabase::Exec(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    // Keeps the failing statement with the server's message; a later failure overwrites it.
    m_problem = statement + u": "_s + query.lastError().text();
    return false;
}
