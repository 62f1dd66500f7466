#pragma once

#include <QString>

// Whether code may be loaded from a file, or site settings read from it: only when no account
// but root and the one running the program could have changed it. A member of a shared group
// who can rename, replace or add files in its folder would otherwise run code as every other
// account that starts the program, root included.
class TLoadPermission
{
public:
    // Empty when the file, the folder that holds its name and, for a link, the file and folder
    // it leads to belong to root or this account and are writable by neither group nor others;
    // otherwise the reason, naming the file or folder at fault.
    static QString Problem(const QString& path);
};
