/*
 * Classifies a setting's written text against its table key, so that Read and Notice judge every
 * value by the same rule: Read turns the verdict into the number a loader takes, and Notice turns
 * it into a line for the start's log. Judge is the only place the verdict is made.
 */
#include "core/IntegerSetting.h"

#include "core/PrivateProfile.h"

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace IntegerSetting {

namespace {

enum class TVerdict
{
    Missing,
    Taken,
    NotANumber,
    OutOfRange
};

struct TJudged
{
    TVerdict Verdict = TVerdict::Missing;
    int Value = 0;
};

// Only decimal digits with a sign: a number, though beyond what an int holds.
bool IsLongDecimal(QStringView text)
{
    // Trimmed first, and a lone sign leaves nothing behind, so "-" or "+" is not a number.
    text = text.trimmed();
    if (text.startsWith(u'+') || text.startsWith(u'-'))
        text = text.sliced(1);
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Empty text is Missing. Text that ToInteger cannot read is OutOfRange when it is all digits with
// a sign, and NotANumber otherwise. A readable number is Taken when the key allows it or keeps any
// value, else OutOfRange.
TJudged Judge(const SettingsRegistry::TKey& key, const QString& text)
{
    if (text.isEmpty())
        return {TVerdict::Missing, 0};
    const std::optional<int> number = TPrivateProfile::ToInteger(text);
    if (!number)
        return {IsLongDecimal(text) ? TVerdict::OutOfRange : TVerdict::NotANumber, 0};
    if (key.Allows(*number) || key.OutOfRange == SettingsRegistry::TOutOfRange::Keep)
        return {TVerdict::Taken, *number};
    return {TVerdict::OutOfRange, *number};
}

} // namespace

int Read(const TPrivateProfile& ini, const QString& section, const QString& name, int defaultValue)
{
    const SettingsRegistry::TKey* key = SettingsRegistry::Find(section, name);
    Q_ASSERT(key && key->Type == SettingsRegistry::TType::Integer);
    // With assertions off, a key missing from the table falls back to the profile's own integer
    // reading.
    if (!key)
        return ini.ReadInteger(section, name, defaultValue);
    const TJudged judged = Judge(*key, ini.ReadString(section, name, QString()));
    return judged.Verdict == TVerdict::Taken ? judged.Value : defaultValue;
}

QString Notice(const TPrivateProfile& ini, const SettingsRegistry::TKey& key)
{
    const QString section = key.Section.toString();
    const QString name = key.Name.toString();
    const QString text = ini.ReadString(section, name, QString());
    QString why;
    switch (Judge(key, text).Verdict) {
    case TVerdict::Missing:
    case TVerdict::Taken:
        return {};
    case TVerdict::NotANumber:
        why = u"is not a number"_s;
        break;
    case TVerdict::OutOfRange:
        why = u"is out of range ("_s + key.RangeText() + u')';
        break;
    }
    return u"[%1] %2=%3 in %4 %5: %6 is used"_s.arg(section, name, text, ini.FileName(), why,
                                                    QString::number(key.DefaultNumber()));
}

} // namespace IntegerSetting
