#pragma once

#include <QString>

// Files the program creates hold guest names, card numbers or the administrator password: the
// owner may use them, others never. In a folder shared by a group (setgid, as the installed
// program folder is), the group gets what the owner has, so every desk account of that group
// can go on writing the log and reading the settings. Thread-safe.
namespace FileAccess {

// True when the folder of filePath passes its group on to new files (setgid).
bool InGroupFolder(const QString& filePath);

} // namespace FileAccess
