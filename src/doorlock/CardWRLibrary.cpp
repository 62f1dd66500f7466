#include "doorlock/CardWRLibrary.h"

#include "core/DoorlockError.h"
#include "core/EncoderSettings.h"
#include "core/LoadPermission.h"
#include "doorlock/BridgeCardWR.h"
#include "doorlock/NativeCardWR.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the program has when no encoder library can be used: every call fails, so nothing
// pretends to have written, read or erased a card.
class TMissingCardWR : public TCardWRLibrary
{
public:
    explicit TMissingCardWR(QString problem) : m_problem(std::move(problem)) {}

    QString Description() const override { return u"none"_s; }
    QString Problem() const override { return m_problem; }
    // 0: the library's own code for a call that did nothing.
    int W_Card(const TWriteArgs&) override { return 0; }
    int R_Card(const QByteArray&) override { return 0; }
    int L_Card(const QByteArray&) override { return 0; }

private:
    const QString m_problem;
};

// True for a 64-bit (x86-64) Windows executable, read from its PE header.
bool IsWin64Executable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray dos = file.read(0x40);
    if (dos.size() < 0x40 || !dos.startsWith("MZ"))
        return false;
    const quint32 peOffset = qFromLittleEndian<quint32>(dos.constData() + 0x3c);
    if (!file.seek(peOffset))
        return false;
    const QByteArray pe = file.read(6);
    return pe.size() == 6 && pe.startsWith(QByteArray("PE\0\0", 4)) &&
           qFromLittleEndian<quint16>(pe.constData() + 4) == 0x8664;
}

// The bridge that can load this CardWR.dll: a 64-bit DLL has a 64-bit build of the bridge
// where one is installed; otherwise cardwr-bridge.exe, the 32-bit one of the lock maker's DLL.
QString BridgeFor(const QString& programDir)
{
    const QString bridge64 = programDir + u"cardwr-bridge64.exe"_s;
    if (IsWin64Executable(programDir + u"CardWR.dll"_s) && QFileInfo::exists(bridge64))
        return bridge64;
    return programDir + u"cardwr-bridge.exe"_s;
}

// The "no encoder library" behaviour for code that someone else could have changed: loading
// it would run their code as this account.
std::unique_ptr<TCardWRLibrary> Refused(const QString& problem)
{
    return std::make_unique<TMissingCardWR>(u"encoder library refused: "_s + problem +
                                            u" (code is loaded only where no other account "
                                            u"can change it)"_s);
}

#ifndef Q_OS_WIN
// The Wine loader for the bridge, always by its full path: a name would be looked up in PATH.
// The configured one, else by the bridge's architecture: a 32-bit bridge runs under Debian's
// wine, a 64-bit one under wine64, which Debian keeps out of PATH.
QString WineCommandFor(const QString& bridgePath, const QString& configured)
{
    if (!configured.isEmpty())
        return configured;
    if (!IsWin64Executable(bridgePath))
        return u"/usr/bin/wine"_s;
    for (const QString& path :
         {u"/usr/bin/wine64"_s, u"/usr/lib/wine/wine64"_s, u"/usr/lib64/wine/wine64"_s})
        if (QFileInfo(path).isExecutable())
            return path;
    return u"/usr/bin/wine64"_s;
}

// Wine runs what its prefix holds: a Wine loader or a prefix that another account could change
// would run its code as this one. A prefix not made yet is judged by the folder Wine will make
// it in.
QString WineProblem(const QString& wine, const QString& prefix)
{
    if (QString problem = TLoadPermission::Problem(wine); !problem.isEmpty())
        return problem;
    QFileInfo existing(prefix);
    while (!existing.exists() && !existing.isRoot() && !existing.absolutePath().isEmpty() &&
           existing.absoluteFilePath() != existing.absolutePath())
        existing.setFile(existing.absolutePath());
    return TLoadPermission::Problem(existing.absoluteFilePath());
}
#endif

} // namespace

std::unique_ptr<TCardWRLibrary> TCardWRLibrary::Open(const QString& programDir,
                                                     const TEncoderSettings& settings, TLog log)
{
    if (QFileInfo::exists(programDir + u"CardWR.dll"_s)) {
        const QString bridge = BridgeFor(programDir);
        if (!QFileInfo::exists(bridge))
            return std::make_unique<TMissingCardWR>(
                u"encoder library unusable: CardWR.dll needs cardwr-bridge.exe beside the program"_s);
        for (const QString& code : {QString(programDir + u"CardWR.dll"_s), bridge})
            if (const QString problem = TLoadPermission::Problem(code); !problem.isEmpty())
                return Refused(problem);
#ifdef Q_OS_WIN
        // Windows runs the bridge itself.
        return std::make_unique<TBridgeCardWR>(bridge, QString(), settings, std::move(log));
#else
        const QString wine = WineCommandFor(bridge, settings.WineCommand);
        if (!QDir::isAbsolutePath(wine))
            return std::make_unique<TMissingCardWR>(
                u"encoder library unusable: [Encoder] WineCommand must be a full path, not \""_s +
                wine + u"\""_s);
        if (!QFileInfo(wine).isExecutable())
            return std::make_unique<TMissingCardWR>(
                u"encoder library unusable: CardWR.dll needs Wine, and \""_s + wine +
                u"\" cannot be run (install Wine, or name it in [Encoder] WineCommand of the site "
                u"settings)"_s);
        if (const QString problem = WineProblem(wine, settings.WinePrefix); !problem.isEmpty())
            return Refused(problem);
        return std::make_unique<TBridgeCardWR>(bridge, wine, settings, std::move(log));
#endif
    }

#ifdef Q_OS_WIN
    // The vendor's code never runs inside the program: a DLL only ever through the bridge.
    return std::make_unique<TMissingCardWR>(
        u"no encoder library: put CardWR.dll beside the program"_s);
#else
    const QString native = programDir + u"libCardWR.so"_s;
    if (!QFileInfo::exists(native)) {
        return std::make_unique<TMissingCardWR>(
            u"no encoder library: put CardWR.dll or libCardWR.so beside the program"_s);
    }
    if (const QString problem = TLoadPermission::Problem(native); !problem.isEmpty())
        return Refused(problem);
    try {
        return std::make_unique<TNativeCardWR>(native);
    } catch (const DoorlockError& error) {
        return std::make_unique<TMissingCardWR>(u"encoder library unusable: "_s + error.message());
    }
#endif
}
