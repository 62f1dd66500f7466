/*
 * Wraps a descriptor opened through DataFileSystem, which holds the system calls for each
 * platform, together with the path, status and error number, so callers can say why a data-folder
 * file was refused. ReadAll opens, sizes and reads a whole file under a byte limit. A move hands
 * the descriptor over and leaves -1 behind, so only one object ever closes it.
 */
#include "core/DataFile.h"

#include "core/DataFileSystem.h"

#include <cerrno>
#include <utility>

using namespace Qt::Literals::StringLiterals;

TDataFile TDataFile::Open(const QString& path, int flags, int mode)
{
    const DataFileSystem::TResult opened = DataFileSystem::Open(path, flags, mode);
    return TDataFile(path, opened.fd, opened.status, opened.error);
}

std::optional<QByteArray> TDataFile::ReadAll(const QString& path, qint64 maxBytes, TStatus* status,
                                             QString* reason)
{
    TDataFile file = Open(path, Read);
    // Each failure passes through here so that the object's status, the caller's status and the
    // reason text agree; the file is closed when it leaves scope.
    const auto fail = [&](TStatus why) -> std::optional<QByteArray> {
        file.m_status = why;
        if (status)
            *status = why;
        if (reason)
            *reason = file.Reason();
        return std::nullopt;
    };
    if (!file.IsOpen())
        return fail(file.m_status);
    const qint64 size = DataFileSystem::Size(file.m_fd);
    if (size < 0)
        return fail(TStatus::Failed);
    if (size > maxBytes)
        return fail(TStatus::TooLarge);
    // One byte more than the limit tells a file that grew meanwhile.
    QByteArray content(size + 1, Qt::Uninitialized);
    qint64 done = 0;
    // The buffer starts one byte past the size fstat gave and doubles whenever a read fills it,
    // until maxBytes is passed. Example: size 10 and maxBytes 10 give a buffer of 11 bytes, and
    // reading all 11 makes done 11 > 10, so TooLarge.
    while (done < content.size()) {
        const qint64 n = file.ReadSome(content.data() + done, content.size() - done);
        if (n < 0)
            return fail(TStatus::Failed);
        // The end of the file: a file that shrank meanwhile is cut back to what was read.
        if (n == 0)
            break;
        done += n;
        if (done > maxBytes)
            return fail(TStatus::TooLarge);
        if (done == content.size())
            content.resize(content.size() * 2);
    }
    content.truncate(done);
    if (status)
        *status = TStatus::Open;
    return content;
}

TDataFile::TDataFile(TDataFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)),
      m_status(other.m_status), m_error(other.m_error)
{}

TDataFile& TDataFile::operator=(TDataFile&& other) noexcept
{
    // Without this check, a self-move would close the descriptor it then keeps.
    if (this != &other) {
        Close();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_status = other.m_status;
        m_error = other.m_error;
    }
    return *this;
}

TDataFile::~TDataFile()
{
    Close();
}

QString TDataFile::Reason() const
{
    // Statuses the program decides itself get fixed wording; the others turn the stored system
    // error number into text.
    switch (m_status) {
    case TStatus::Open:
        return {};
    case TStatus::Link:
        return u"it is a link, which is not followed"_s;
    case TStatus::NotRegular:
        return u"it is not a regular file"_s;
    case TStatus::TooLarge:
        return u"it is larger than the program reads"_s;
    case TStatus::Missing:
    case TStatus::Exists:
    case TStatus::Failed:
        break;
    }
    return DataFileSystem::ErrorText(m_error);
}

QString TDataFile::Problem() const
{
    return m_status == TStatus::Open ? QString() : m_path + u": "_s + Reason();
}

qint64 TDataFile::ReadSome(char* data, qint64 size)
{
    const qint64 n = DataFileSystem::Read(m_fd, data, size);
    if (n < 0) {
        m_status = TStatus::Failed;
        m_error = errno;
    }
    return n;
}

int TDataFile::Release()
{
    return std::exchange(m_fd, -1);
}

void TDataFile::Close()
{
    if (m_fd != -1)
        DataFileSystem::Close(std::exchange(m_fd, -1));
}
