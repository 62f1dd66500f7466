#include "core/DataFolderLock.h"

#include <io.h>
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
    // is exclusive. The handle is not inherited by the bridge, so the lock ends with this
    // process.
    TDataFile file = TDataFile::Open(m_filePath, TDataFile::Read | TDataFile::Create);
    if (!file.IsOpen()) {
        m_problem = ProblemOf(file);
        return;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.Descriptor()));
    OVERLAPPED whole = {};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
        m_handle = file.Release();
        m_state = TState::Held;
        return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        m_state = TState::HeldByAnother;
    else
        m_problem = u"Doorlock.lock: "_s + SystemError(error);
}

bool TDataFolderLock::HeldBySameAccount() const
{
    // The holder of a byte-range lock is not told: treated as another account's, whose start
    // may end before ours is tried again.
    return false;
}

TDataFolderLock::~TDataFolderLock()
{
    // Closing the descriptor releases the lock; the file stays for the next run.
    if (m_handle != -1)
        ::_close(static_cast<int>(m_handle));
}
