#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A file in the data folder, which every desk account of the group may change: whatever lies
// under a name there is untrusted. Opening never follows a link (on Windows: a reparse point),
// takes regular files only (a FIFO, a device or a folder is refused, never waited on), and
// checks what it opened before handing it out. Every file of the data folder is opened here.
// Owns its descriptor; movable, not copyable; one object is not shared between threads.
class TDataFile
{
public:
    enum TFlag
    {
        Read = 0x01,
        Write = 0x02,
        Append = 0x04,    // every write goes to the end
        Create = 0x08,    // a missing file is made, with the mode given to Open
        Exclusive = 0x10, // with Create: only a file that is not there yet
        Truncate = 0x20,
    };

    enum class TStatus
    {
        Open,
        Missing,    // nothing of that name (and Create not asked for)
        Exists,     // Create | Exclusive, and something has the name
        Link,       // a symbolic link or reparse point: refused
        NotRegular, // a FIFO, device, socket or folder: refused
        TooLarge,   // ReadAll: longer than its limit
        Failed      // any other system error
    };

    // The largest settings file that is read: far above any real one, far below what would
    // keep the start waiting.
    static constexpr qint64 MaxSettingsBytes = 1024 * 1024;

    // flags: TFlag values. mode: the permission bits of a new file (Linux; on Windows the
    // folder's access list decides). The descriptor is a C library one (the C runtime's on
    // Windows, in binary mode), never inherited by a child.
    static TDataFile Open(const QString& path, int flags, int mode = 0600);

    // The whole content of a regular file of at most maxBytes; on any other outcome nothing,
    // with status and reason (as Reason gives it) saying why.
    static std::optional<QByteArray> ReadAll(const QString& path, qint64 maxBytes,
                                             TStatus* status = nullptr, QString* reason = nullptr);

    TDataFile(TDataFile&& other) noexcept;
    TDataFile& operator=(TDataFile&& other) noexcept;
    TDataFile(const TDataFile&) = delete;
    TDataFile& operator=(const TDataFile&) = delete;
    ~TDataFile();

    bool IsOpen() const { return m_fd != -1; }
    int Descriptor() const { return m_fd; }
    TStatus Status() const { return m_status; }
    // The system's error number behind Failed (errno), 0 otherwise.
    int Error() const { return m_error; }
    // Why the file could not be opened or read: "<path>: <reason>"; empty when all went well.
    QString Problem() const;
    // The same without the path.
    QString Reason() const;
    const QString& Path() const { return m_path; }
    // Reads up to size bytes: the count read, 0 at the end, -1 on failure (then Status is
    // Failed and Error says why).
    qint64 ReadSome(char* data, qint64 size);
    // Hands the descriptor over to the caller (who closes it); this object no longer owns it.
    int Release();
    void Close();

private:
    TDataFile(QString path, int fd, TStatus status, int error)
        : m_path(std::move(path)), m_fd(fd), m_status(status), m_error(error)
    {}

    QString m_path;
    int m_fd = -1;
    TStatus m_status = TStatus::Failed;
    int m_error = 0;
};
