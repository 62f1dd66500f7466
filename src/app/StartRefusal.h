#pragma once

#include "app/RunMode.h"

#include <QString>

class TDataFolderLock;

// A start that cannot have the data folder to itself: another program uses it (or its lock
// cannot be taken). Said in the folder's log, on the console and, where there is a screen, in
// an error box; never a box that waits for nobody where there is no screen (the service).
namespace StartRefusal {

// The exit status when the folder is held by another copy running as this same account: the
// service is not started again on it, since that copy keeps the folder until it is stopped.
constexpr int ExitStatus = 3;
// The exit status when another account holds the folder, or the lock cannot be taken: the
// service is started again, so that no desk account can keep it down by holding the lock.
constexpr int RetryExitStatus = 4;

// Says it (naming the holder where the system tells) and returns one of the two. The window's
// run creates the application for the box itself, so call it before any other application
// object exists; the service's makes none.
int Report(int& argc, char** argv, const QString& dataDir, const TDataFolderLock& lock,
           TRunMode mode);

} // namespace StartRefusal
