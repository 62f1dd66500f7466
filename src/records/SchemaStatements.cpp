/*
 * Each line is cut at its first "--", and the rejoined text is then split at every ';'.
 */
#include "records/SchemaStatements.h"

using namespace Qt::Literals::StringLiterals;

QStringList SchemaStatements(const QString& script)
{
    QString code;
    for (const QString& line : script.split(u'\n')) {
        const qsizetype comment = line.indexOf(u"--"_s);
        code += (comment < 0 ? line : line.left(comment)) + u'\n';
    }
    QStringList statements;
    for (const QString& part : code.split(u';')) {
        // Blank parts, such as the one after the last ';', are dropped.
        if (!part.trimmed().isEmpty())
            statements << part.trimmed();
    }
    return statements;
}
