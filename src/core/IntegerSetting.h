#pragma once

#include "core/SettingsRegistry.h"

#include <QString>

class TPrivateProfile;

// A number of the settings as the program takes it: the value of an Integer key of the table,
// held to the key's range. The loaders read through Read; the start's log learns through
// Notice, by the same rule, what they did not take as written.
namespace IntegerSetting {

// The number a loader takes for the key: the value written when the key allows it (and also
// when it does not, for a key that keeps it), else defaultValue (the table's: a test holds
// them equal). A missing, empty or unreadable value gives defaultValue too.
int Read(const TPrivateProfile& ini, const QString& section, const QString& name, int defaultValue);

// For the start's log: "[DoorlockOption] DelayMinutes2=2147483647 in <file> is out of range
// (0..1440): 0 is used", or "... is not a number: 0 is used"; the null text when the value is
// taken, kept or not there.
QString Notice(const TPrivateProfile& ini, const SettingsRegistry::TKey& key);

} // namespace IntegerSetting
