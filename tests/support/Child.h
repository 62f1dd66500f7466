#pragma once

#include <QObject>
#include <QString>
#include <QTest>

// A window's control, found by object name: the windows keep their controls private. A missing
// control fails the running test at the caller's line, naming what was looked for, and comes
// back null: QVERIFY on it ends the test function cleanly, using it ends the test program.
// The caller's place comes from the builtins because the clang of the sanitizer builds has no
// std::source_location.
template <typename T>
T* Child(const QObject* parent, const QString& name, const char* file = __builtin_FILE(),
         int line = __builtin_LINE())
{
    T* child = parent->findChild<T*>(name);
    if (!child) {
        const QString message =
            QStringLiteral("%1 has no %2 named \"%3\"")
                .arg(parent->objectName(), QString::fromLatin1(T::staticMetaObject.className()),
                     name);
        QTest::qFail(qPrintable(message), file, line);
    }
    return child;
}
