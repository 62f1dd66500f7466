#include "core/DataFolderLock.h"

#include <QFileInfo>

#include <windows.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString SystemError(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length != 0 ? QString::fromWCharArray(text, length).trimmed()
                                  : u"error "_s + QString::number(error);
    ::LocalFree(text);
    return message;
}

} // namespace

TDataFolderLock::TDataFolderLock(const QString& dataDir) : m_filePath(dataDir + u"Doorlock.lock"_s)
{
    // Read access is enough to lock, and others may open the file too: only the byte-range lock
    // is exclusive. A planted link is opened as itself (not followed) and then refused. The
    // handle is not inherited by the bridge, so the lock ends with this process.
    const HANDLE file =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(m_filePath.utf16()), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        m_problem = error == ERROR_ACCESS_DENIED && QFileInfo(m_filePath).isDir()
                        ? u"Doorlock.lock is not a regular file"_s
                        : u"Doorlock.lock: "_s + SystemError(error);
        return;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        m_problem = u"Doorlock.lock is a symbolic link"_s;
        ::CloseHandle(file);
        return;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ::GetFileType(file) != FILE_TYPE_DISK) {
        m_problem = u"Doorlock.lock is not a regular file"_s;
        ::CloseHandle(file);
        return;
    }
    OVERLAPPED whole = {};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
        m_handle = reinterpret_cast<qintptr>(file);
        m_state = TState::Held;
        return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        m_state = TState::HeldByAnother;
    else
        m_problem = u"Doorlock.lock: "_s + SystemError(error);
    ::CloseHandle(file);
}

bool TDataFolderLock::HeldBySameAccount() const
{
    // The holder of a byte-range lock is not told: treated as another account's, whose start
    // may end before ours is tried again.
    return false;
}

TDataFolderLock::~TDataFolderLock()
{
    // Closing the handle releases the lock; the file stays for the next run.
    if (m_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}
