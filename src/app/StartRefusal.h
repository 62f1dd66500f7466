#pragma once

#include <QString>

class TDataFolderLock;

// A start that cannot have the data folder to itself: another program uses it (or its lock
// cannot be taken). Said in the folder's log, on the console and, where there is a screen, in
// an error box; never a box that waits for nobody where there is no screen (the service).
namespace StartRefusal {

// The exit status of such a start. The service is not started again on it: the folder stays
// taken until someone closes the other program.
constexpr int ExitStatus = 3;

// Says it and returns ExitStatus. Creates the application for the box itself, so call it
// before any other application object exists.
int Report(int& argc, char** argv, const QString& dataDir, const TDataFolderLock& lock);

} // namespace StartRefusal
