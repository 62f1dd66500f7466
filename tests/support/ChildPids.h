#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/types.h>
#include <unistd.h>

// The fields of /proc/<pid>/stat (Linux) that follow the name, from the state on: the name may
// hold blanks, so they start after the last ')'. Empty when the process is gone.
inline QList<QByteArray> ProcessStatFields(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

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
        if (!isPid)
            continue;
        // "state ppid ...".
        const QList<QByteArray> fields = ProcessStatFields(entry);
        if (fields.size() > 1 && fields.at(1) == parentText &&
            (!zombiesOnly || fields.at(0) == "Z"))
            children << pid;
    }
    return children;
}

// The CPU time a process has used so far, user and system, in milliseconds; -1 when it is gone.
inline qint64 ProcessCpuMs(pid_t pid)
{
    // utime and stime are the 14th and 15th fields of the line, 12th and 13th from the state.
    const QList<QByteArray> fields = ProcessStatFields(QString::number(pid));
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}
