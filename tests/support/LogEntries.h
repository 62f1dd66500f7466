#pragma once

#include "GbkReference.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The text of an operation log file, decoded from GBK; empty when there is no file.
inline QString LogText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return FromGbk(file.readAll());
}

// The entry texts of a log's text, stamps removed, in the log's order. An entry may span
// lines: it runs up to the next line that starts with a stamp. A log that does not end with
// CR LF, or that starts without a stamp, comes back as one marked text, so that a comparison
// fails and shows it.
inline QStringList LogEntries(QString text)
{
    using namespace Qt::Literals::StringLiterals;
    if (text.isEmpty())
        return {};
    static const QRegularExpression stamp(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "_s);
    static const QRegularExpression boundary(
        u"\r\n(?=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d )"_s);
    if (!text.endsWith(u"\r\n"_s))
        return {u"<unterminated log> "_s + text};
    text.chop(2);
    QStringList entries;
    for (const QString& entry : text.split(boundary)) {
        if (!stamp.match(entry).hasMatch())
            return {u"<no stamp> "_s + entry};
        entries.append(entry.mid(20)); // after "yyyy-mm-dd hh:nn:ss "
    }
    return entries;
}
