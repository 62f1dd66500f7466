#pragma once

#include "core/DateTime.h"
#include "records/DatabaseSettings.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <optional>

class QSqlError;

// The record store's one database connection and its one statement object. QtSql ties a
// connection to the thread that made it, so this object is made, used and destroyed on one
// thread. Not thread-safe.
class TRecordConnection
{
public:
    explicit TRecordConnection(QString connectionName);
    ~TRecordConnection();

    TRecordConnection(const TRecordConnection&) = delete;
    TRecordConnection& operator=(const TRecordConnection&) = delete;

    // Closes the connection and points it at another database; opens nothing.
    void Configure(const TDatabaseSettings& settings);
    // Opens the connection unless it is open; throws DoorlockError with the driver's message.
    void Open();
    void Close();

    // Starts a statement: closes the previous result, opens the connection if it is closed,
    // sets the text. Throws DoorlockError.
    QSqlQuery& Prepare(const QString& text);
    // Runs the prepared statement; throws DoorlockError.
    void Exec(QSqlQuery& statement);
    // Closes the statement's result, if one is open.
    void Finish();

    // A transaction around several statements; Begin opens the connection if it is closed.
    // Begin and Commit throw DoorlockError; Rollback never throws.
    void Begin();
    void Commit();
    void Rollback() noexcept;

    // Values for the time columns of T_Room and T_IssueCardRecord, in the form each table's
    // LastCheckInTime column takes (found when the connection opens).
    QVariant RoomTime(TDateTime value) const;
    QVariant RecordTime(TDateTime value) const;

    // True once after a failure that closed an SQLite connection because its file was removed,
    // replaced or could not be written: opening again reaches the file now at the path.
    bool TakeFileFault();
    // True once after a statement that the database refused for what the write holds (a
    // constraint, a trigger's refusal, a value it cannot take): the same write will be
    // refused again. A busy, locked or lost database is no refusal.
    bool TakeRefusal();

    // The driver's own message on one line.
    static QString MessageOf(const QSqlError& error);

private:
    [[noreturn]] void Fail(const QSqlError& error);
    void ApplySessionSettings();
    void EnsureOutboxTable();
    bool ColumnIsDateTime(const QString& table);

    const QString m_name;
    TDatabaseSettings m_settings;
    bool m_configured = false;
    bool m_fileFault = false;
    bool m_refusal = false;
    bool m_roomTimesAsDateTime = false;
    bool m_recordTimesAsDateTime = false;
    QSqlDatabase m_database;
    std::optional<QSqlQuery> m_statement; // exists while the connection is open
};
