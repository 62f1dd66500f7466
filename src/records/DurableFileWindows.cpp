/*
 * Flushes a descriptor to disk with _commit; syncing a folder does nothing.
 */
#include "records/DurableFile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace DurableFile {

bool Sync(int fd)
{
    return ::_commit(fd) == 0;
}

void SyncFolderOf(const QString&) {}

} // namespace DurableFile
