#include "core/DataFolderLock.h"

#include "core/FileAccess.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString AccountName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(found->pw_name);
    return u"uid "_s + QString::number(uid);
}

// The holder of the flock on the file: /proc/locks names its process by the file's device and
// inode; the process's folder in /proc, its account (when this account may see it).
std::optional<TDataFolderLock::THolder> FindHolder(const struct stat& file)
{
    QFile locks(u"/proc/locks"_s);
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are marked "->".
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(5) != QByteArrayView(id))
            continue;
        TDataFolderLock::THolder holder;
        holder.Pid = fields.at(4).toLongLong();
        struct stat process;
        const QByteArray folder = "/proc/" + fields.at(4);
        if (::stat(folder.constData(), &process) == 0) {
            holder.Uid = process.st_uid;
            holder.Account = AccountName(process.st_uid);
        }
        return holder;
    }
    return std::nullopt;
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
    if (errno == EWOULDBLOCK) {
        m_state = TState::HeldByAnother;
        m_holder = FindHolder(status);
    } else
        m_problem = u"Doorlock.lock: "_s + SystemError(errno);
    ::close(fd);
}

bool TDataFolderLock::HeldBySameAccount() const
{
    return m_holder && m_holder->Uid == qint64(::geteuid());
}

TDataFolderLock::~TDataFolderLock()
{
    // Closing the last descriptor releases the lock; the file stays for the next run.
    if (m_handle != -1)
        ::close(static_cast<int>(m_handle));
}
