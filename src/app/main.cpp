// The program: finds its folder and its data folder, takes the data folder for itself, then
// hands over to the composition root.

#include "app/DoorlockInterface.h"
#include "app/StartRefusal.h"
#include "core/DataFolderLock.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <filesystem>
#include <sys/stat.h>

namespace {

// The folder of the program file itself, with a trailing separator: the encoder library lies
// there, and so do the log, the settings and the database unless a data folder is given.
QString ProgramDirectory(const char* argv0)
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const QString path = error ? QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath()
                               : QString::fromStdString(exe.string());
    return QFileInfo(path).absolutePath() + u'/';
}

// Where the settings, the records, the log and the encoder library's files live: the folder
// named by DOORLOCK_DATA_DIR (the installed program's code lies where only root may change
// it, its data apart), else beside the program. Ends with a separator.
QString DataDirectory(const QString& programDir)
{
    const QString given = qEnvironmentVariable("DOORLOCK_DATA_DIR");
    if (given.isEmpty())
        return programDir;
    const QString dir = QDir(given).absolutePath();
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

} // namespace

int main(int argc, char* argv[])
{
    // Found before any Qt object exists: the log and the settings come first.
    const QString programDir = ProgramDirectory(argv[0]);
    const QString dataDir = DataDirectory(programDir);
    // A data folder of its own is the group's shared one: what the program makes there is
    // for the group to change and for nobody else to read, however the program was started.
    if (dataDir != programDir)
        ::umask(0007);
    // One program per data folder, settled before anything in it is read: a second copy
    // would replay and then empty the first one's outbox. Held until the program has gone.
    const TDataFolderLock folderLock(dataDir);
    if (!folderLock.Held())
        return StartRefusal::Report(argc, argv, dataDir, folderLock);
    TDoorlockInterface program(programDir, dataDir);
    return program.Run(argc, argv);
}
