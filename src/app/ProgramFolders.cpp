#include "app/ProgramFolders.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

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

QString SiteSettingsFile(const QString& programDir)
{
    // Debian keeps a package's settings under /etc, whatever the program's own folder.
    if (programDir == u"/opt/quorlinstayra-doorlock/"_s)
        return u"/etc/quorlinstayra-doorlock/Option.ini"_s;
    return programDir + u"Option.ini"_s;
}

void RestrictNewFiles()
{
    ::umask(0007);
}

} // namespace ProgramFolders
