#include "core/LogFile.h"

#include "core/DataFile.h"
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
    // A new log holds guest names and card numbers: no access for others. Whatever else has
    // the log's name (a link, a FIFO, a folder) is not written through or waited on.
    const TDataFile file = TDataFile::Open(
        m_filePath, TDataFile::Write | TDataFile::Append | TDataFile::Create, m_createMode);
    if (!file.IsOpen()) {
        // Entries are dropped either way; a planted name is news for whoever runs the program,
        // once until the log is written again.
        const bool planted = file.Status() == TDataFile::TStatus::Link ||
                             file.Status() == TDataFile::TStatus::NotRegular;
        if (planted && !m_refusalReported.exchange(true, std::memory_order_relaxed))
            qWarning().noquote() << u"The log file "_s + m_filePath +
                                        (file.Status() == TDataFile::TStatus::Link
                                             ? u" is a link and is not followed"_s
                                             : u" is not a regular file"_s) +
                                        u": entries are not written until it is removed"_s;
        return;
    }
    // Read first: the flag shares its cache line with the lock, which every writer takes.
    if (m_refusalReported.load(std::memory_order_relaxed))
        m_refusalReported.store(false, std::memory_order_relaxed);
    {
        // The stamp is taken under the lock so that the file's order is the order of the
        // stamps; the append is one write, which keeps the entry whole.
        std::lock_guard lock(m_mutex);
        AppendWhole(file.Descriptor(), StampLocked(m_clock.Now()) + body);
    }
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
