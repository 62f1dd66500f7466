#include "core/SettingsFiles.h"

#include "core/IntegerSetting.h"
#include "core/LoadPermission.h"
#include "core/PrivateProfile.h"
#include "core/SettingsRegistry.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString FileName = u"Option.ini"_s;

// The numbers the loaders will not take as written, each from the file it is read from; only a
// key that is there costs a reading. keys: the keys of each section of the table, from the file.
QStringList NumberNotices(const QString& file, SettingsRegistry::TKind kind,
                          const QList<QStringList>& keys)
{
    QStringList notices;
    const QStringList sections = SettingsRegistry::Sections();
    const TPrivateProfile ini(file);
    for (const SettingsRegistry::TKey& key : SettingsRegistry::Keys()) {
        if (key.Type != SettingsRegistry::TType::Integer || key.Kind != kind ||
            !keys[sections.indexOf(key.Section)].contains(key.Name, Qt::CaseInsensitive))
            continue;
        if (const QString notice = IntegerSetting::Notice(ini, key); !notice.isNull())
            notices << notice;
    }
    return notices;
}

} // namespace

TSettingsFiles TSettingsFiles::Find(const QString& site, const QString& programDir,
                                    const QString& dataDir)
{
    TSettingsFiles files;
    files.Desk = dataDir + FileName;
    // Beside a program in a folder of its own, both kinds share the one file, which must then
    // pass the same rule.
    if (QFileInfo::exists(site)) {
        if (const QString problem = TLoadPermission::Problem(site); !problem.isEmpty()) {
            files.Notices << u"site settings in "_s + site + u" are not used: "_s + problem +
                                 u" (only root or administrators may be able to change them)"_s;
        } else {
            // Read where it leads, if it is a link: the rule held for both ends.
            files.Site = QFileInfo(site).canonicalFilePath();
        }
    }
    const bool oneFile = QFileInfo(programDir) == QFileInfo(dataDir);
    const auto notice = [&files](const QString& section, const QString& key, const QString& file,
                                 const QString& why) {
        files.Notices << u"["_s + section + u"] "_s + key + u" in "_s + file + u" is "_s + why;
    };
    // Each file read once.
    const QStringList sections = SettingsRegistry::Sections();
    const QList<QStringList> deskKeys = TPrivateProfile(files.Desk).Keys(sections);
    const QList<QStringList> siteKeys = oneFile || files.Site.isEmpty()
                                            ? QList<QStringList>(sections.size())
                                            : TPrivateProfile(files.Site).Keys(sections);
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const QString& section = sections[i];
        for (const QString& key : deskKeys[i]) {
            if (!oneFile && IsSiteKey(section, key))
                notice(section, key, files.Desk,
                       u"ignored: a site setting, read only from "_s + site);
            else if (!SettingsRegistry::Find(section, key))
                notice(section, key, files.Desk, u"not a setting of this program: ignored"_s);
        }
        for (const QString& key : siteKeys[i]) {
            if (!SettingsRegistry::Find(section, key))
                notice(section, key, site, u"not a setting of this program: ignored"_s);
            else if (!IsSiteKey(section, key))
                notice(section, key, site, u"ignored: a desk setting, read from "_s + files.Desk);
        }
    }
    files.Notices << NumberNotices(files.Desk, SettingsRegistry::TKind::Desk, deskKeys);
    if (!files.Site.isEmpty())
        files.Notices << NumberNotices(site, SettingsRegistry::TKind::Site,
                                       oneFile ? deskKeys : siteKeys);
    return files;
}

TSettingsFiles TSettingsFiles::OneFile(const QString& path)
{
    TSettingsFiles files;
    files.Desk = path;
    files.Site = path;
    return files;
}

bool TSettingsFiles::IsSiteKey(const QString& section, const QString& key)
{
    if (SettingsRegistry::IsSiteSection(section))
        return true;
    const SettingsRegistry::TKey* known = SettingsRegistry::Find(section, key);
    return known && known->Kind == SettingsRegistry::TKind::Site;
}
