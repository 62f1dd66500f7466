#include "core/LogFile.h"

#include "core/FileAccess.h"
#include "core/Gbk.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Opens (creating it when missing), appends the bytes in one write and closes. Failures are
// the caller's to ignore. The POSIX calls spare QFile's extra status and seek calls, which
// would otherwise be most of an entry's cost.
void AppendToFile(const QString& path, const QByteArray& bytes, int mode)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // A new log holds guest names and card numbers: no access for others.
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1)
        return;
    // An entry is whole or absent: when the disk fills part way through, the part written is
    // cut off again, so the next entry never lands glued to a torn one.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n > 0) {
            written += n;
        } else if (n == -1 && errno == EINTR) {
            continue;
        } else {
            if (written > 0) {
                struct stat status;
                if (::fstat(fd, &status) == 0)
                    (void)::ftruncate(fd, status.st_size - written);
            }
            break;
        }
    }
    ::close(fd);
#else
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(bytes);
    file.close();
#endif
}

} // namespace

TLogFile::TLogFile(QString filePath, const TClock& clock)
    : m_filePath(std::move(filePath)),
      m_createMode(FileAccess::InGroupFolder(m_filePath) ? 0660 : 0640), m_clock(clock)
{}

QString TLogFile::PathFor(const QString& programDir, const QDate& day)
{
    return programDir + day.toString(u"yyyyMMdd"_s) + u".LOG"_s;
}

void TLogFile::WriteLog(const QString& text)
{
    // The stamp is taken under the lock so that the file's order is the order of the stamps.
    std::lock_guard lock(m_mutex);
    const QString line =
        DateTime::FormatDateTime(u"yyyy-mm-dd hh:nn:ss"_s, m_clock.Now()) + u' ' + text + u"\r\n"_s;
    AppendToFile(m_filePath, Gbk::Encode(line), m_createMode);
}
