/*
 * Reads the database connection settings from the Database section of an INI file. It starts from
 * defaults that put the SQLite file and the outbox in the program's folder.
 */
#include "records/DatabaseSettings.h"

#include "core/IntegerSetting.h"
#include "core/PrivateProfile.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

TDatabaseSettings TDatabaseSettings::BesideProgram(const QString& programDir)
{
    TDatabaseSettings settings;
    // This is plain concatenation, so programDir must end with a separator.
    settings.Database = programDir + u"Client.db"_s;
    return settings;
}

TDatabaseSettings TDatabaseSettings::Load(const QString& iniPath, const QString& programDir)
{
    const QString section = u"Database"_s;
    const TPrivateProfile ini(iniPath);
    TDatabaseSettings settings = BesideProgram(programDir);
    settings.OutboxPath = programDir + u"Outbox.dat"_s;
    // Example: " qsqlite " becomes "QSQLITE"; an empty entry falls back to QSQLITE.
    settings.Driver = ini.ReadString(section, u"Driver"_s, settings.Driver).trimmed().toUpper();
    if (settings.Driver.isEmpty())
        settings.Driver = u"QSQLITE"_s;

    const QString database = ini.ReadString(section, u"Database"_s, QString());
    if (settings.IsSQLite()) {
        // A relative file name means the program's folder, never the current directory.
        if (!database.isEmpty())
            settings.Database = QDir::cleanPath(QDir(programDir).absoluteFilePath(database));
    } else {
        // Other drivers take the name as written, which is empty when the key is missing.
        settings.Database = database;
    }
    settings.Host = ini.ReadString(section, u"Host"_s, QString());
    settings.Port = IntegerSetting::Read(ini, section, u"Port"_s, settings.Port);
    settings.User = ini.ReadString(section, u"User"_s, QString());
    settings.Password = ini.ReadString(section, u"Password"_s, QString());
    return settings;
}
