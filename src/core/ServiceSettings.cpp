/*
 * Reads the two service settings once: the encoder queue wait from the desk file through
 * IntegerSetting, and the allowed hosts as plain text from the site file.
 */
#include "core/ServiceSettings.h"

#include "core/IntegerSetting.h"
#include "core/PrivateProfile.h"

using namespace Qt::Literals::StringLiterals;

TServiceSettings TServiceSettings::Load(const TSettingsFiles& files)
{
    const TPrivateProfile ini(files.Desk);
    TServiceSettings settings;
    settings.QueueSeconds =
        IntegerSetting::Read(ini, u"Encoder"_s, u"QueueSeconds"_s, DefaultQueueSeconds);
    settings.AllowedHosts =
        TPrivateProfile(files.Site).ReadString(u"Service"_s, u"AllowedHosts"_s, QString());
    return settings;
}
