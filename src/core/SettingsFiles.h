#pragma once

#include <QString>
#include <QStringList>

// Where each setting is read from. Desk settings (ports, delays, card options, the password)
// live in the data folder's Option.ini, which every desk account of the group may change. Site
// settings decide what code runs, where records go and who may connect: they are read only
// from a file that only root (on Windows, administrators) or the running account can change
// (/etc/quorlinstayra-doorlock/Option.ini when installed on Linux, else the Option.ini beside
// the program); the same keys in the data folder's file are ignored. A
// program run from a folder of its own has one Option.ini for both, under the same rule for
// its site keys. A plain value type.
struct TSettingsFiles
{
    // The data folder's Option.ini.
    QString Desk;
    // The file site settings are read from; empty when there is none that can be trusted, and
    // then every site setting keeps its default.
    QString Site;
    // For the log, once per start: a site file that is not used and why, every site key found
    // (and ignored) in the desk file, and every number that is not taken as written (out of
    // its range or not a number: its default is used, IntegerSetting).
    QStringList Notices;

    // siteFile: where the site settings are for this program (ProgramFolders says). Both
    // folders end with a separator.
    static TSettingsFiles Find(const QString& siteFile, const QString& programDir,
                               const QString& dataDir);
    // One file for both kinds: a program in a folder of its own, and tests.
    static TSettingsFiles OneFile(const QString& path);

    // [Encoder] WineCommand and WinePrefix, every key of [Database], [Service] AllowedHosts.
    static bool IsSiteKey(const QString& section, const QString& key);
};
