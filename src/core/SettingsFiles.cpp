#include "core/SettingsFiles.h"

#include "core/LoadPermission.h"
#include "core/PrivateProfile.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString FileName = u"Option.ini"_s;

// The sections that hold site keys, as the program writes their names.
const QStringList SiteSections = {u"Encoder"_s, u"Database"_s, u"Service"_s};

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
    if (QFileInfo(programDir) == QFileInfo(dataDir))
        return files;
    const TPrivateProfile desk(files.Desk);
    for (const QString& section : SiteSections) {
        for (const QString& key : desk.Keys(section)) {
            if (IsSiteKey(section, key))
                files.Notices << u"["_s + section + u"] "_s + key + u" in "_s + files.Desk +
                                     u" is ignored: a site setting, read only from "_s + site;
        }
    }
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
    const auto is = [](const QString& a, QStringView b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    if (is(section, u"Database"))
        return true;
    if (is(section, u"Encoder"))
        return is(key, u"WineCommand") || is(key, u"WinePrefix");
    if (is(section, u"Service"))
        return is(key, u"AllowedHosts");
    return false;
}
