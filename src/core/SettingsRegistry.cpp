#include "core/SettingsRegistry.h"

#include <array>

namespace SettingsRegistry {

namespace {

using enum TType;
constexpr TKind D = TKind::Desk;
constexpr TKind S = TKind::Site;

// A delay shifts a card by a day at most: a longer stay comes from the request's own dates.
// The waits end within minutes, while a caller still waits for its answer; Wine's first start
// on a slow machine gets the longest. Ten years is a tenancy, not a hotel stay.
constexpr TRange Port{1, 65535};
constexpr TRange Delay{0, 1440};

constexpr std::array Table = {
    TKey{u"DoorlockOption", u"PortName", Text, u"COM1", D, u"Options dialog"},
    TKey{u"DoorlockOption", u"DataBasePath", Text, u"C:\\\\", D, u"Options dialog"},
    TKey{u"DoorlockOption", u"DelayMinutes", Integer, u"0", D, u"password dialog", Delay},
    TKey{u"DoorlockOption", u"DelayMinutes2", Integer, u"0", D, u"password dialog", Delay},
    TKey{u"DoorlockOption", u"UseNativeDoorlockDb", Boolean, u"0", D, u"password dialog"},
    TKey{u"DoorlockOption", u"SaveDoorlockRecord", Boolean, u"0", D, u"password dialog"},
    TKey{u"SysOption", u"Password", Text, u"tervix", D, u"password dialog"},
    // Kept out of range: not listening, with the window saying why, tells more than listening
    // where nobody calls.
    TKey{u"SysOption", u"DoorlockPortNo", Integer, u"8886", D, u"password dialog", Port,
         TOutOfRange::Keep},
    TKey{u"SysOption", u"PolicePortNo", Integer, u"8885", D, u"password dialog", Port},
    TKey{u"SysOption", u"MemberPortNo", Integer, u"8883", D, u"password dialog", Port},
    TKey{u"SysOption", u"ScanPortNo", Integer, u"8881", D, u"password dialog", Port},
    TKey{u"Encoder", u"QueueSeconds", Integer, u"20", D, u"by hand", {0, 600}},
    TKey{u"Encoder", u"CallTimeoutSeconds", Integer, u"30", D, u"by hand", {1, 300}},
    TKey{u"Encoder", u"StartTimeoutSeconds", Integer, u"60", D, u"by hand", {1, 600}},
    TKey{u"Encoder", u"VerifyAfterWrite", Boolean, u"0", D, u"by hand"},
    TKey{u"Encoder", u"RefuseImplausibleTimes", Boolean, u"0", D, u"by hand"},
    TKey{u"Encoder", u"MaxStayDays", Integer, u"366", D, u"by hand", {1, 3660}},
    TKey{u"Encoder", u"WineCommand", Text, u"(by the bridge)", S, u"by hand"},
    TKey{u"Encoder", u"WinePrefix", Text, u"(per account)", S, u"by hand"},
    TKey{u"Service", u"AllowedHosts", Text, u"(empty)", S, u"installation"},
    TKey{u"Database", u"Driver", Text, u"QSQLITE", S, u"by hand"},
    TKey{u"Database", u"Database", Text, u"(Client.db in the data folder)", S, u"by hand"},
    TKey{u"Database", u"Host", Text, u"(empty)", S, u"by hand"},
    TKey{u"Database", u"Port", Integer, u"-1", S, u"by hand", Port},
    TKey{u"Database", u"User", Text, u"(empty)", S, u"by hand"},
    TKey{u"Database", u"Password", Text, u"(empty)", S, u"by hand"},
};

bool Same(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

int TKey::DefaultNumber() const
{
    return Default.toInt();
}

bool TKey::Allows(int value) const
{
    return (value >= Range.Minimum && value <= Range.Maximum) || value == DefaultNumber();
}

QString TKey::RangeText() const
{
    if (Type != Integer)
        return {};
    const QString range = QString::number(Range.Minimum) + u".." + QString::number(Range.Maximum);
    const int fallback = DefaultNumber();
    if (fallback >= Range.Minimum && fallback <= Range.Maximum)
        return range;
    return QString::number(fallback) + u" or " + range;
}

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
