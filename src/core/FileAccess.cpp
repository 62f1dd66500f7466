/*
 * Reports whether a file's folder carries the setgid bit; a folder that stat cannot read, or a
 * non-Unix build, gives false.
 */
#include "core/FileAccess.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace FileAccess {

bool InGroupFolder(const QString& filePath)
{
#ifdef Q_OS_UNIX
    struct stat status;
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    return ::stat(folder.constData(), &status) == 0 && (status.st_mode & S_ISGID) != 0;
#else
    Q_UNUSED(filePath);
    return false;
#endif
}

} // namespace FileAccess
