/*
 * Carries out DataFileSystem's calls on Windows. Open uses CreateFileW so that a reparse point is
 * opened as itself and can be refused, checks what it opened, and then wraps the handle in a C
 * runtime descriptor. TDataFile therefore works with the same int descriptors as on Linux. The
 * mode argument is unused, because the folder's access list decides permissions. Size, Read and
 * Close go through the C runtime, and ErrorText asks the system for the text of a Windows error
 * number.
 */
#include "core/DataFileSystem.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

using namespace Qt::Literals::StringLiterals;

namespace DataFileSystem {

namespace {

TResult Refused(HANDLE file, TDataFile::TStatus status)
{
    ::CloseHandle(file);
    return {-1, status, 0};
}

} // namespace

TResult Open(const QString& path, int flags, int)
{
    DWORD access = 0;
    if ((flags & TDataFile::Read) != 0)
        access |= GENERIC_READ;
    if ((flags & TDataFile::Write) != 0)
        access |= GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    // Create alone opens an existing file or makes one, and with Exclusive only a new name
    // succeeds.
    if ((flags & TDataFile::Create) != 0)
        disposition = (flags & TDataFile::Exclusive) != 0 ? CREATE_NEW : OPEN_ALWAYS;
    // A reparse point (a symbolic link or junction) is opened as itself and then refused.
    const wchar_t* name = reinterpret_cast<const wchar_t*>(path.utf16());
    const HANDLE file =
        ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // After a failure the name's attributes are read, to tell an existing name, a reparse
        // point or a folder apart from other errors.
        const DWORD attributes = ::GetFileAttributesW(name);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {-1, TDataFile::TStatus::Missing, int(error)};
        const bool exclusive =
            (flags & TDataFile::Create) != 0 && (flags & TDataFile::Exclusive) != 0;
        // With Create and Exclusive, anything found under the name counts as Exists, whatever
        // error CreateFileW gave.
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
            (exclusive && attributes != INVALID_FILE_ATTRIBUTES))
            return {-1, TDataFile::TStatus::Exists, int(error)};
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return {-1, TDataFile::TStatus::Link, int(error)};
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return {-1, TDataFile::TStatus::NotRegular, int(error)};
        return {-1, TDataFile::TStatus::Failed, int(error)};
    }
    BY_HANDLE_FILE_INFORMATION information;
    // A handle whose information cannot be read is refused too, under Link.
    if (!::GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Refused(file, TDataFile::TStatus::Link);
    // A file type other than disk means a pipe, console or other device.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(file) != FILE_TYPE_DISK)
        return Refused(file, TDataFile::TStatus::NotRegular);
    // Truncation comes only after the checks, so the content of a refused file is never cut.
    if ((flags & TDataFile::Truncate) != 0 && !::SetEndOfFile(file)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        return {-1, TDataFile::TStatus::Failed, int(error)};
    }
    int runtimeFlags = _O_BINARY | _O_NOINHERIT;
    if ((flags & TDataFile::Write) == 0)
        runtimeFlags |= _O_RDONLY;
    if ((flags & TDataFile::Append) != 0)
        runtimeFlags |= _O_APPEND;
    // On success the descriptor owns the handle, and closing it closes the handle; until then each
    // failure closes the handle itself.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), runtimeFlags);
    if (fd == -1) {
        ::CloseHandle(file);
        return {-1, TDataFile::TStatus::Failed, int(ERROR_TOO_MANY_OPEN_FILES)};
    }
    // The handle is made not inheritable by CreateFileW already; binary mode for every write.
    ::_setmode(fd, _O_BINARY);
    return {fd, TDataFile::TStatus::Open, 0};
}

qint64 Size(int fd)
{
    return ::_filelengthi64(fd);
}

qint64 Read(int fd, char* data, qint64 size)
{
    // _read takes an unsigned count, so one call asks for at most 1 << 30 bytes; callers loop for
    // the rest, as ReadAll does.
    const unsigned chunk = static_cast<unsigned>(qMin<qint64>(size, 1 << 30));
    return ::_read(fd, data, chunk);
}

void Close(int fd)
{
    ::_close(fd);
}

QString ErrorText(int error)
{
    wchar_t* text = nullptr;
    // The system allocates the text buffer, which LocalFree releases; trimmed drops the line break
    // at the end of the system text.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A number the system has no text for gives, for example, "error 1234".
    QString message = length != 0 ? QString::fromWCharArray(text, length).trimmed()
                                  : u"error "_s + QString::number(error);
    ::LocalFree(text);
    return message;
}

} // namespace DataFileSystem
