#include "core/DataFolderLock.h"

#include "core/DataFile.h"
#include "core/FileAccess.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    // The file is only ever locked, never written: read access is all a desk account of the
    // folder's group needs, and a hard link planted there gives nothing to write to. Mode as
    // for the log: the group of a shared folder gets what the owner has, others nothing.
    TDataFile file = TDataFile::Open(m_filePath, TDataFile::Read | TDataFile::Create,
                                     FileAccess::InGroupFolder(m_filePath) ? 0660 : 0640);
    if (!file.IsOpen()) {
        m_problem = ProblemOf(file);
        return;
    }
    struct stat status;
    if (::fstat(file.Descriptor(), &status) != 0) {
        m_problem = u"Doorlock.lock: "_s + SystemError(errno);
        return;
    }
    const int fd = file.Descriptor();
    // Not inherited by the programs this one starts (O_CLOEXEC): the lock ends with us.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result == -1 && errno == EINTR);
    if (result == 0) {
        m_handle = file.Release();
        m_state = TState::Held;
        return;
    }
    if (errno == EWOULDBLOCK) {
        m_state = TState::HeldByAnother;
        m_holder = FindHolder(status);
    } else {
        m_problem = u"Doorlock.lock: "_s + SystemError(errno);
    }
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
