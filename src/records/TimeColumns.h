#pragma once

#include "core/DateTime.h"

#include <QVariant>

// The store's time columns in whatever form the driver uses: a day count since 1899-12-30 (SQLite
// REAL, PostgreSQL double precision, Access through a driver that gives doubles) or a date-time
// (a timestamp column, or an Access date/time column through ODBC). Date-times are taken as
// they are written, without any time zone, to the millisecond. Thread-safe.
namespace TimeColumns {

// The value to bind for a column of that form.
QVariant ValueFor(TDateTime value, bool columnIsDateTime);
// The day count of a value read from a column of either form; 0 for a null or invalid value.
TDateTime DayCount(const QVariant& value);

} // namespace TimeColumns
