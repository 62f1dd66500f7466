#pragma once

#include <QByteArray>
#include <QString>

#ifdef Q_OS_WIN
#include "core/GbkText.h"
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

// GBK as the tests write and read it. On Linux it is Qt's converter, apart from the program's
// own code; Qt for Windows has no GBK converter, so there it is the system's code page 936,
// which is what the program's converter calls.
inline QByteArray Gbk(const QString& text)
{
#ifdef Q_OS_WIN
    return GbkText::EncodeLossy(text);
#else
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
#endif
}

inline QString FromGbk(const QByteArray& bytes)
{
#ifdef Q_OS_WIN
    return GbkText::Decode(bytes);
#else
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
#endif
}
