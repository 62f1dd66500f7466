#pragma once

#include <QObject>
#include <QString>
#include <QTest>
#include <source_location>

// A window's control, found by object name: the windows keep their controls private. A missing
// control fails the running test at the caller's line, naming what was looked for, and comes
// back null: QVERIFY on it ends the test function cleanly, using it ends the test program.
template <typename T>
T* Child(const QObject* parent, const QString& name,
         const std::source_location where = std::source_location::current())
{
    T* child = parent->findChild<T*>(name);
    if (!child) {
        const QString message =
            QStringLiteral("%1 has no %2 named \"%3\"")
                .arg(parent->objectName(), QString::fromLatin1(T::staticMetaObject.className()),
                     name);
        QTest::qFail(qPrintable(message), where.file_name(), static_cast<int>(where.line()));
    }
    return child;
}
