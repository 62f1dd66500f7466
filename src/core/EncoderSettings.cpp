/*
 * Reads the encoder settings at start-up from two profiles: the Wine command and prefix from the
 * site file, the timeouts and checks from the desk file, each falling back to the struct's
 * defaults.
 */
#include "core/EncoderSettings.h"

#include "core/IntegerSetting.h"
#include "core/PrivateProfile.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

TEncoderSettings TEncoderSettings::Load(const TSettingsFiles& files)
{
    const TPrivateProfile ini(files.Desk);
    const TPrivateProfile site(files.Site);
    const QString section = u"Encoder"_s;
    TEncoderSettings settings;
    settings.WineCommand = site.ReadString(section, u"WineCommand"_s, QString());
    settings.WinePrefix = site.ReadString(section, u"WinePrefix"_s, QString());
    // An empty or missing prefix falls back to the per-user default, so Wine always gets a prefix
    // path.
    if (settings.WinePrefix.isEmpty())
        settings.WinePrefix = DefaultWinePrefix();
    settings.CallTimeoutSeconds =
        IntegerSetting::Read(ini, section, u"CallTimeoutSeconds"_s, settings.CallTimeoutSeconds);
    settings.StartTimeoutSeconds =
        IntegerSetting::Read(ini, section, u"StartTimeoutSeconds"_s, settings.StartTimeoutSeconds);
    // Only the value 1 turns a check on; any other number, or a missing key, leaves it off.
    settings.VerifyAfterWrite = ini.ReadInteger(section, u"VerifyAfterWrite"_s, 0) == 1;
    settings.RefuseImplausibleTimes = ini.ReadInteger(section, u"RefuseImplausibleTimes"_s, 0) == 1;
    settings.MaxStayDays =
        IntegerSetting::Read(ini, section, u"MaxStayDays"_s, settings.MaxStayDays);
    return settings;
}

QString TEncoderSettings::DefaultWinePrefix()
{
    // The same place as scripts/wine-prefix.sh, so the prefix it made is the one used.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + u"/.local/share"_s;
    return dataHome + u"/quorlinstayra-doorlock/wine"_s;
}
