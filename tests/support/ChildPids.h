#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/types.h>

// The children of a process, from /proc (Linux): all of them, or only those that ended and were
// not reaped (zombies).
inline QList<pid_t> ChildPids(pid_t parent, bool zombiesOnly)
{
    QList<pid_t> children;
    const QByteArray parentText = QByteArray::number(parent);
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so fields follow the last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == parentText &&
            (!zombiesOnly || fields.at(0) == "Z"))
            children << pid;
    }
    return children;
}
