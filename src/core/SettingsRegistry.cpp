#include "core/SettingsRegistry.h"

#include <array>

namespace SettingsRegistry {

namespace {

using enum TType;
constexpr TKind D = TKind::Desk;
constexpr TKind S = TKind::Site;

constexpr std::array Table = {
    TKey{u"DoorlockOption", u"PortName", Text, u"COM1", D, u"Options dialog"},
    TKey{u"DoorlockOption", u"DataBasePath", Text, u"C:\\\\", D, u"Options dialog"},
    TKey{u"DoorlockOption", u"DelayMinutes", Integer, u"0", D, u"password dialog"},
    TKey{u"DoorlockOption", u"DelayMinutes2", Integer, u"0", D, u"password dialog"},
    TKey{u"DoorlockOption", u"UseNativeDoorlockDb", Boolean, u"0", D, u"password dialog"},
    TKey{u"DoorlockOption", u"SaveDoorlockRecord", Boolean, u"0", D, u"password dialog"},
    TKey{u"SysOption", u"Password", Text, u"tervix", D, u"password dialog"},
    TKey{u"SysOption", u"DoorlockPortNo", Integer, u"8886", D, u"password dialog"},
    TKey{u"SysOption", u"PolicePortNo", Integer, u"8885", D, u"password dialog"},
    TKey{u"SysOption", u"MemberPortNo", Integer, u"8883", D, u"password dialog"},
    TKey{u"SysOption", u"ScanPortNo", Integer, u"8881", D, u"password dialog"},
    TKey{u"Encoder", u"QueueSeconds", Integer, u"20", D, u"by hand"},
    TKey{u"Encoder", u"CallTimeoutSeconds", Integer, u"30", D, u"by hand"},
    TKey{u"Encoder", u"StartTimeoutSeconds", Integer, u"60", D, u"by hand"},
    TKey{u"Encoder", u"VerifyAfterWrite", Boolean, u"0", D, u"by hand"},
    TKey{u"Encoder", u"RefuseImplausibleTimes", Boolean, u"0", D, u"by hand"},
    TKey{u"Encoder", u"MaxStayDays", Integer, u"366", D, u"by hand"},
    TKey{u"Encoder", u"WineCommand", Text, u"(by the bridge)", S, u"by hand"},
    TKey{u"Encoder", u"WinePrefix", Text, u"(per account)", S, u"by hand"},
    TKey{u"Service", u"AllowedHosts", Text, u"(empty)", S, u"installation"},
    TKey{u"Database", u"Driver", Text, u"QSQLITE", S, u"by hand"},
    TKey{u"Database", u"Database", Text, u"(Client.db in the data folder)", S, u"by hand"},
    TKey{u"Database", u"Host", Text, u"(empty)", S, u"by hand"},
    TKey{u"Database", u"Port", Integer, u"-1", S, u"by hand"},
    TKey{u"Database", u"User", Text, u"(empty)", S, u"by hand"},
    TKey{u"Database", u"Password", Text, u"(empty)", S, u"by hand"},
};

bool Same(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

std::span<const TKey> Keys()
{
    return Table;
}

const TKey* Find(const QString& section, const QString& name)
{
    for (const TKey& key : Table) {
        if (Same(key.Section, section) && Same(key.Name, name))
            return &key;
    }
    return nullptr;
}

bool IsSiteSection(const QString& section)
{
    return Same(section, u"Database");
}

QStringList Sections()
{
    QStringList sections;
    for (const TKey& key : Table) {
        if (!sections.contains(key.Section))
            sections << key.Section.toString();
    }
    return sections;
}

} // namespace SettingsRegistry
