#pragma once

#include <QString>
#include <QStringList>

#include <span>

// Every key the program reads from Option.ini, in one table: its section, name, type, default,
// kind (desk or site: where it may come from, TSettingsFiles), who writes it and, for a number,
// the values it may take. The loaders keep their own reading rules and read numbers through
// IntegerSetting; a test holds their defaults and ranges and docs/settings.md to this table.
// Immutable; any thread may ask.
namespace SettingsRegistry {

enum class TType
{
    Text,
    Integer,
    Boolean
};

enum class TKind
{
    Desk, // the data folder's Option.ini, which every desk account may change
    Site  // only the site file, which only root or administrators may change
};

// The values a number may take, both ends included.
struct TRange
{
    int Minimum = 0;
    int Maximum = 0;
};

// What a loader does with a number its key does not allow.
enum class TOutOfRange
{
    UseDefault, // takes the default, and the start's log says so
    Keep        // keeps it for its user to refuse: the listening port, whose refusal the window
                // shows and the log names
};

struct TKey
{
    QStringView Section;
    QStringView Name;
    TType Type;
    // As the documentation writes it: the value itself, "(empty)", or in parentheses what the
    // program chooses when the key is missing.
    QStringView Default;
    TKind Kind;
    QStringView Writer; // who writes it: a dialog, or hotel IT by hand
    // Integer keys only. The default is allowed too, also where it lies outside (the Database
    // Port's -1: the driver's own).
    TRange Range{};
    TOutOfRange OutOfRange = TOutOfRange::UseDefault;

    // Integer keys: the default as a number.
    int DefaultNumber() const;
    // Integer keys: a value within the range, or the default.
    bool Allows(int value) const;
    // Integer keys: "0..1440", or "-1 or 1..65535" where the default lies outside; else empty.
    QString RangeText() const;
};

std::span<const TKey> Keys();
// The key of that section and name (without regard to case), or null.
const TKey* Find(const QString& section, const QString& name);
// A section whose every key, known or not, is a site key (it may name drivers and files).
bool IsSiteSection(const QString& section);
// The sections of the table, in its order.
QStringList Sections();

} // namespace SettingsRegistry
