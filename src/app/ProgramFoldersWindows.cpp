#include "app/ProgramFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <windows.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString WithSeparator(const QString& dir)
{
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

// The installer's record, in the machine's 64-bit registry, which only administrators change.
constexpr auto InstallKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorlinstayra\\Doorlock";

bool SameFolder(const QString& a, const QString& b)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(a))
               .compare(QDir::cleanPath(QDir::fromNativeSeparators(b)), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace ProgramFolders {

QString ProgramDirectory(const char*)
{
    // The module's own path, not argv[0], which the caller chooses.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return WithSeparator(
        QFileInfo(QDir::fromNativeSeparators(QString::fromStdWString(buffer))).absolutePath());
}

QString DataDirectory(const QString& programDir)
{
    if (const QString given = qEnvironmentVariable("DOORLOCK_DATA_DIR"); !given.isEmpty())
        return WithSeparator(QDir(given).absolutePath());
    // An installed program keeps its data apart from its code, in the folder the installer
    // made for the desk accounts; a copy elsewhere (the portable zip) keeps it beside itself.
    const QSettings install(QString::fromLatin1(InstallKey), QSettings::NativeFormat);
    const QString installFolder = install.value(u"InstallFolder"_s).toString();
    const QString dataFolder = install.value(u"DataFolder"_s).toString();
    if (!installFolder.isEmpty() && !dataFolder.isEmpty() && SameFolder(installFolder, programDir))
        return WithSeparator(QDir::fromNativeSeparators(dataFolder));
    return programDir;
}

QString SiteSettingsFile(const QString& programDir)
{
    // Under Program Files, where only administrators may write.
    return programDir + u"Option.ini"_s;
}

void RestrictNewFiles() {}

} // namespace ProgramFolders
