#include "records/DurableFile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace DurableFile {

int Open(const QString& path, int flags, int mode)
{
    // Binary: the C runtime would otherwise write LF as CR LF. A file is made read-only only
    // when the mode lacks the owner's write bit; the rest is the folder's ACL.
    const int permission = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                    flags | _O_BINARY | _O_NOINHERIT, permission);
}

bool Sync(int fd)
{
    return ::_commit(fd) == 0;
}

void SyncFolderOf(const QString&) {}

} // namespace DurableFile
