#pragma once

#include "core/DataFile.h"

#include <QString>

#include <optional>

// One program per data folder: two copies sharing Option.ini, Client.db and Outbox.dat undo
// each other's writes. The lock is an exclusive lock on Doorlock.lock in the folder (flock on
// Linux, LockFileEx on Windows), held for the whole run. The system lets go of it when the
// process ends, however it ends, so a file left behind by a crash blocks nothing. Take it
// before anything else in the folder is opened. Not copyable; one per process.
class TDataFolderLock
{
public:
    enum class TState
    {
        Held,
        HeldByAnother, // another program holds this folder
        Failed         // the lock file could not be opened or locked; see Problem
    };

    // dataDir ends with a separator.
    explicit TDataFolderLock(const QString& dataDir);
    ~TDataFolderLock();

    TDataFolderLock(const TDataFolderLock&) = delete;
    TDataFolderLock& operator=(const TDataFolderLock&) = delete;

    // Who holds a folder that is HeldByAnother, where the system tells (Linux: the lock table
    // and the holder's process, when this account may see it).
    struct THolder
    {
        qint64 Pid = -1;
        qint64 Uid = -1; // -1: the process is hidden from this account
        QString Account; // the account's name, or "uid N"; empty when Uid is -1
    };

    TState State() const { return m_state; }
    // Known only for HeldByAnother, and not on every system.
    const std::optional<THolder>& Holder() const { return m_holder; }
    // True when the holder runs as this account (another copy of this very program or
    // service), as opposed to another account or a holder that cannot be seen.
    bool HeldBySameAccount() const;
    bool Held() const { return m_state == TState::Held; }
    // Why a Failed lock was not taken; empty otherwise.
    const QString& Problem() const { return m_problem; }
    const QString& FilePath() const { return m_filePath; }

private:
    // What is under the lock's name when it cannot be opened, as the start-up refusal says it.
    static QString ProblemOf(const TDataFile& file)
    {
        switch (file.Status()) {
        case TDataFile::TStatus::Link:
            return QStringLiteral("Doorlock.lock is a symbolic link");
        case TDataFile::TStatus::NotRegular:
            return QStringLiteral("Doorlock.lock is not a regular file");
        default:
            return QStringLiteral("Doorlock.lock: ") + file.Reason();
        }
    }

    const QString m_filePath;
    // The open lock file's descriptor (the C runtime's on Windows); -1 when none.
    qintptr m_handle = -1;
    TState m_state = TState::Failed;
    QString m_problem;
    std::optional<THolder> m_holder;
};
