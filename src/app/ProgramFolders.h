#pragma once

#include <QString>

// Where the program is and where its data lives, found before any Qt object exists (the log
// and the settings come first). Both end with a separator.
namespace ProgramFolders {

// The folder of the program file itself: the encoder library lies there, and so do the log,
// the settings and the database unless a data folder is given.
QString ProgramDirectory(const char* argv0);

// Where the settings, the records, the log and the encoder library's files live: the folder
// named by DOORLOCK_DATA_DIR, else the installation's data folder (Windows: the one the
// installer recorded for this program folder), else beside the program.
QString DataDirectory(const QString& programDir);

// The file of the site settings (what code runs, where records go, who may connect), which only
// root or administrators may change: /etc/quorlinstayra-doorlock/Option.ini for the program the
// Debian package installs, else the Option.ini beside the program.
QString SiteSettingsFile(const QString& programDir);

// Makes what the program creates in a data folder of its own the group's and nobody else's
// (Linux); on Windows the folder's access list decides.
void RestrictNewFiles();

} // namespace ProgramFolders
