#pragma once

#include <QString>
#include <QStringList>

#include <span>

// Every key the program reads from Option.ini, in one table: its section, name, type, default,
// kind (desk or site: where it may come from, TSettingsFiles) and who writes it. The loaders
// keep their own reading rules; a test holds their defaults and docs/settings.md to this table.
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
};

std::span<const TKey> Keys();
// The key of that section and name (without regard to case), or null.
const TKey* Find(const QString& section, const QString& name);
// A section whose every key, known or not, is a site key (it may name drivers and files).
bool IsSiteSection(const QString& section);
// The sections of the table, in its order.
QStringList Sections();

} // namespace SettingsRegistry
