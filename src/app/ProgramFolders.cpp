#include "app/ProgramFolders.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <sys/stat.h>

namespace {

QString WithSeparator(const QString& dir)
{
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

} // namespace

namespace ProgramFolders {

QString ProgramDirectory(const char* argv0)
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const QString path = error ? QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath()
                               : QString::fromStdString(exe.string());
    return QFileInfo(path).absolutePath() + u'/';
}

QString DataDirectory(const QString& programDir)
{
    // The package's launcher and service name it: the code lies where only root may change it.
    const QString given = qEnvironmentVariable("DOORLOCK_DATA_DIR");
    if (given.isEmpty())
        return programDir;
    return WithSeparator(QDir(given).absolutePath());
}

void RestrictNewFiles()
{
    ::umask(0007);
}

} // namespace ProgramFolders
