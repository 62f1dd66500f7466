#include "core/DataFileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DataFileSystem {

TResult Open(const QString& path, int flags, int mode)
{
    int access = O_RDONLY;
    if ((flags & TDataFile::Write) != 0)
        access = (flags & TDataFile::Read) != 0 ? O_RDWR : O_WRONLY;
    // O_NONBLOCK: opening a FIFO neither waits for a writer nor, for writing, for a reader.
    int system = access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if ((flags & TDataFile::Append) != 0)
        system |= O_APPEND;
    if ((flags & TDataFile::Create) != 0)
        system |= O_CREAT;
    if ((flags & TDataFile::Exclusive) != 0)
        system |= O_EXCL;
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), system, static_cast<mode_t>(mode));
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            return {-1, TDataFile::TStatus::Missing, error};
        case EEXIST:
            return {-1, TDataFile::TStatus::Exists, error};
        case ELOOP:
            return {-1, TDataFile::TStatus::Link, error};
        case EISDIR:
        case ENXIO: // a FIFO nobody reads, or a device that is not there
        case ENODEV:
            return {-1, TDataFile::TStatus::NotRegular, error};
        default:
            return {-1, TDataFile::TStatus::Failed, error};
        }
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        ::close(fd);
        return {-1, TDataFile::TStatus::NotRegular, error};
    }
    // O_NONBLOCK may stay: reads and writes of a regular file do not heed it. The content
    // goes only once the file is known to be a regular one.
    if ((flags & TDataFile::Truncate) != 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, TDataFile::TStatus::Failed, error};
    }
    return {fd, TDataFile::TStatus::Open, 0};
}

qint64 Size(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

qint64 Read(int fd, char* data, qint64 size)
{
    ssize_t n;
    do {
        n = ::read(fd, data, static_cast<size_t>(size));
    } while (n == -1 && errno == EINTR);
    return n;
}

void Close(int fd)
{
    ::close(fd);
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace DataFileSystem
