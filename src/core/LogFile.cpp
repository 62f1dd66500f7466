#include "core/LogFile.h"

#include "core/FileAccess.h"
#include "core/GbkText.h"

#include <QDebug>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#error "the log's file calls are written for Unix and Windows"
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// The POSIX and C runtime calls spare QFile's extra status and seek calls, which would
// otherwise be most of an entry's cost.
struct TOpened
{
    int fd = -1;
    bool refusedLink = false;
};

// Opens the file for appending, creating it when missing.
TOpened OpenForAppend(const QString& path, int mode)
{
    TOpened opened;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    do {
        // A new log holds guest names and card numbers: no access for others. A link under
        // the log's name is never followed, to a file or to where one would be created.
        opened.fd = ::open(name.constData(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    } while (opened.fd == -1 && errno == EINTR);
    opened.refusedLink = opened.fd == -1 && errno == ELOOP;
#else
    // Binary mode: the entry brings its CR LF. Access is what the folder's ACL gives, as for
    // every file there.
    Q_UNUSED(mode);
    opened.fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                 _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#endif
    return opened;
}

// Appends the bytes in one write. An entry is whole or absent: when the disk fills part way
// through, the part written is cut off again, so the next entry never lands glued to a torn
// one. The caller keeps other writers of the file out meanwhile, so the cut takes only this
// entry's bytes.
void AppendWhole(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
#ifdef Q_OS_UNIX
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
            return;
        }
    }
#else
    while (written < bytes.size()) {
        const int n = ::_write(fd, bytes.constData() + written,
                               static_cast<unsigned>(bytes.size() - written));
        if (n <= 0) {
            if (written > 0)
                ::_chsize_s(fd, ::_filelengthi64(fd) - written);
            return;
        }
        written += n;
    }
#endif
}

void CloseFile(int fd)
{
#ifdef Q_OS_UNIX
    ::close(fd);
#else
    ::_close(fd);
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
    // Everything but the stamp and the write happens outside the lock: the entry is converted
    // (on its own, so that an unpaired surrogate cannot carry into the next) and the file
    // opened while other threads write theirs.
    const QByteArray body = GbkText::EncodeLossy(QString(u' ' + text + u"\r\n"_s));
    const TOpened file = OpenForAppend(m_filePath, m_createMode);
    if (file.fd == -1) {
        // Entries are dropped either way; a planted link is news for whoever runs the program,
        // once until the log is written again.
        if (file.refusedLink && !m_linkReported.exchange(true, std::memory_order_relaxed))
            qWarning().noquote() << u"The log file "_s + m_filePath +
                                        u" is a link and is not followed: entries are not "
                                        u"written until it is removed"_s;
        return;
    }
    // Read first: the flag shares its cache line with the lock, which every writer takes.
    if (m_linkReported.load(std::memory_order_relaxed))
        m_linkReported.store(false, std::memory_order_relaxed);
    {
        // The stamp is taken under the lock so that the file's order is the order of the
        // stamps; the append is one write, which keeps the entry whole.
        std::lock_guard lock(m_mutex);
        AppendWhole(file.fd, StampLocked(m_clock.Now()) + body);
    }
    CloseFile(file.fd);
}

const QByteArray& TLogFile::StampLocked(TDateTime now)
{
    // Entries come in bursts within one second: formatting the stamp for each would be most of
    // the entry's own work.
    DateTime::DecodedDateTime time = DateTime::Decode(now);
    time.MSec = 0; // not in the stamp
    const QChar separator = DateTime::ProcessFormats().TimeSeparator;
    if (m_stamp.isEmpty() || separator != m_stampSeparator || time != m_stampTime) {
        m_stamp = GbkText::EncodeLossy(DateTime::FormatDateTime(u"yyyy-mm-dd hh:nn:ss"_s, now));
        m_stampTime = time;
        m_stampSeparator = separator;
    }
    return m_stamp;
}
