/*
 * Converts day counts to and from both forms a time column may take, encoding and decoding through
 * DateTime field by field.
 */
#include "records/TimeColumns.h"

#include <QDateTime>

namespace TimeColumns {

QVariant ValueFor(TDateTime value, bool columnIsDateTime)
{
    // A day-count column takes the double as it is.
    if (!columnIsDateTime)
        return value;
    const DateTime::DecodedDateTime d = DateTime::Decode(value);
    // UTC only to keep Qt from moving a time that a daylight-saving change skips.
    return QDateTime(QDate(d.Year, d.Month, d.Day), QTime(d.Hour, d.Minute, d.Second, d.MSec),
                     Qt::UTC);
}

TDateTime DayCount(const QVariant& value)
{
    if (value.isNull())
        return 0;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        // An invalid date-time reads as 0, like a null.
        if (!dateTime.isValid())
            return 0;
        const QDate date = dateTime.date();
        const QTime time = dateTime.time();
        return DateTime::EncodeDateTime(date.year(), date.month(), date.day(), time.hour(),
                                        time.minute(), time.second(), time.msec());
    }
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        return date.isValid() ? DateTime::EncodeDateTime(date.year(), date.month(), date.day()) : 0;
    }
    default:
        // Any other type, such as the double of a day-count column, is taken as the day count
        // itself.
        return value.toDouble();
    }
}

} // namespace TimeColumns
