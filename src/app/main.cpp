// The program: chooses between its window and the service, finds its folder and its data
// folder, takes the data folder for itself, then hands over to the composition root.

#include "app/DoorlockInterface.h"
#include "app/ProgramFolders.h"
#include "app/RunMode.h"
#include "app/StartRefusal.h"
#include "core/DataFolderLock.h"

#include <QString>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    // mingw's thread clean-up frees a thread's regular-expression JIT stack after the thread's
    // storage has gone, so a thread that ends after matching one (Qt's SQLite driver does, on
    // the store's thread) would crash the program. Without the JIT Qt keeps no such stack.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    // Libraries are never looked for in the working folder: that is the shared data folder,
    // where every desk account may put files. (The rest of the search stays: Qt's plugins find
    // the libraries they need beside the program, or where PATH says in a build tree.)
    ::SetDllDirectoryW(L"");
#endif
    // With its window or without: settled before any Qt object exists, since only the window
    // needs a platform plugin.
    const RunMode::TChoice run = RunMode::Choose(argc, argv);
    if (!run.Notice.isEmpty())
        QTextStream(stdout) << run.Notice << Qt::endl;
    // Found before any Qt object exists: the log and the settings come first.
    const QString programDir = ProgramFolders::ProgramDirectory(argv[0]);
    const QString dataDir = ProgramFolders::DataDirectory(programDir);
    // A data folder of its own is the group's shared one: what the program makes there is
    // for the group to change and for nobody else to read, however the program was started.
    if (dataDir != programDir)
        ProgramFolders::RestrictNewFiles();
    // One program per data folder, settled before anything in it is read: a second copy
    // would replay and then empty the first one's outbox. Held until the program has gone.
    const TDataFolderLock folderLock(dataDir);
    if (!folderLock.Held())
        return StartRefusal::Report(argc, argv, dataDir, folderLock, run.Mode);
    TDoorlockInterface program(programDir, dataDir);
    return program.Run(argc, argv, run.Mode);
}
