#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The encoder simulator's journal (CardWR.journal in the folder it runs in), one call a line:
// "FUNCTION|argument|...|result", without the line ends. No file: no calls.
inline QStringList SimulatorJournal(const QString& path = QStringLiteral("CardWR.journal"))
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines;
}

// How many calls of the function ("W_Card", "R_Card", "L_Card") the journal holds; with a
// result ("1": the call succeeded), only the calls that returned it.
inline qsizetype JournalCalls(const QStringList& journal, const QString& function,
                              const QString& result = {})
{
    qsizetype calls = 0;
    for (const QString& line : journal) {
        if (line.startsWith(function + u'|') && (result.isEmpty() || line.endsWith(u'|' + result)))
            ++calls;
    }
    return calls;
}
