#include "core/DataFolderLock.h"

#include "core/FileAccess.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TDataFolderLock::TDataFolderLock(const QString& dataDir) : m_filePath(dataDir + u"Doorlock.lock"_s)
{
    const QByteArray name = QFile::encodeName(m_filePath);
    // The file is only ever locked, never written: read access is all a desk account of the
    // folder's group needs, and a hard link planted there gives nothing to write to. A planted
    // symbolic link is not followed, and a planted FIFO does not hang the start. Mode as for
    // the log: the group of a shared folder gets what the owner has, others nothing.
    const mode_t mode = FileAccess::InGroupFolder(m_filePath) ? 0660 : 0640;
    int fd;
    do {
        fd = ::open(name.constData(),
                    O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        m_problem = errno == ELOOP    ? u"Doorlock.lock is a symbolic link"_s
                    : errno == EISDIR ? u"Doorlock.lock is not a regular file"_s
                                      : u"Doorlock.lock: "_s + SystemError(errno);
        return;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        m_problem = u"Doorlock.lock is not a regular file"_s;
        ::close(fd);
        return;
    }
    // Not inherited by the programs this one starts (O_CLOEXEC): the lock ends with us.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result == -1 && errno == EINTR);
    if (result == 0) {
        m_handle = fd;
        m_state = TState::Held;
        return;
    }
    if (errno == EWOULDBLOCK)
        m_state = TState::HeldByAnother;
    else
        m_problem = u"Doorlock.lock: "_s + SystemError(errno);
    ::close(fd);
}

TDataFolderLock::~TDataFolderLock()
{
    // Closing the last descriptor releases the lock; the file stays for the next run.
    if (m_handle != -1)
        ::close(static_cast<int>(m_handle));
}
