/*
 * Flushes outbox files to disk with POSIX fsync, either on a file's descriptor or on its opened
 * folder, so that a new file's entry lasts.
 */
#include "records/DurableFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace DurableFile {

bool Sync(int fd)
{
    return ::fsync(fd) == 0;
}

void SyncFolderOf(const QString& path)
{
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is skipped without an error, and the folder sync's own result
    // is not checked.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace DurableFile
