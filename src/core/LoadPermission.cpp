#include "core/LoadPermission.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One file or folder: owned by root or this account, and no write bit for group or others
// (a sticky bit does not help: others could still add a file beside the library).
QString ProblemOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return path + u" cannot be examined"_s;
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return path + u" belongs to another account (uid "_s + QString::number(info.st_uid) + u')';
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + u" is writable by "_s +
               ((info.st_mode & S_IWOTH) != 0 ? u"every account"_s
                                              : u"group "_s + QString::number(info.st_gid));
    return {};
}

} // namespace

QString TLoadPermission::Problem(const QString& path)
{
    const QFileInfo name(path);
    QStringList checked = {name.absoluteFilePath(), name.absolutePath()};
    // A link is only as safe as what it leads to.
    if (const QString target = name.canonicalFilePath(); !target.isEmpty())
        checked << target << QFileInfo(target).absolutePath();
    for (const QString& each : checked)
        if (QString problem = ProblemOf(each); !problem.isEmpty())
            return problem;
    return {};
}
