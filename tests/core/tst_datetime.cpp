/*
 * Checks the date-time module end to end: serial values that count days from 1899-12-30 with the
 * time of day as a fraction, encoding and decoding for years 1 to 9999, reading text under given
 * format settings and a clock, formatting by pattern, minute arithmetic, and the process-wide
 * format settings. Most tests pass their own TFormatSettings, usually Fixed, and a TFixedClock
 * stopped in a chosen year, so results do not depend on the machine's locale or date. The first
 * test must run before anything sets the process formats. Cleanup sets them back to Fixed after
 * every test, so a test that installs a regional set does not leak into the next one.
 */
#include "core/DateTime.h"
#include "core/DoorlockError.h"
#include "support/Exact.h"
#include "support/FixedClock.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace DateTime;

namespace {

// A moment in a chosen year, for a clock stopped there: the two-digit year and month-day rules
// take the clock's year.
TDateTime InYear(int year)
{
    // June 15 at 10:00 lies well inside the year, so the clock reports the year asked for. The
    // serial value is whatever EncodeDateTime gives for that moment.
    return EncodeDateTime(year, 6, 15, 10, 0);
}

// Fixed-width text, so a failed comparison shows every field. %04d pads year 1 to "0001", matching
// expected strings such as "0001-01-01 00:00:00.000".
QString Describe(const DecodedDateTime& d)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", d.Year, d.Month, d.Day, d.Hour,
                             d.Minute, d.Second, d.MSec);
}

// Returns the message of the DoorlockError that StrToDateTime throws, or an empty string when the
// text is accepted. Other exception types are not caught and pass out of the test.
QString ErrorOf(QStringView text, const TFormatSettings& formats, const TClock& clock)
{
    try {
        // The parsed value is dropped; only whether a DoorlockError is thrown matters here.
        StrToDateTime(text, formats, clock);
    } catch (const DoorlockError& e) {
        return e.message();
    }
    return {};
}

// Fixed separators with Chinese morning and afternoon markers, so the markers are the only
// difference from the fixed style.
TFormatSettings ChineseStyle()
{
    TFormatSettings formats = TFormatSettings::Fixed();
    formats.TimeAMString = u"上午"_s;
    formats.TimePMString = u"下午"_s;
    return formats;
}

// With '/' for the date, '.' for the time and ',' before the milliseconds, "2008/05/06
// 09.05.00,250" reads, and the dash-and-colon form no longer does.
TFormatSettings DotsAndCommaStyle()
{
    TFormatSettings formats = TFormatSettings::Fixed();
    formats.DateSeparator = u'/';
    formats.TimeSeparator = u'.';
    formats.DecimalSeparator = u',';
    return formats;
}

} // namespace

// Qt Test runs the slots in the order they are declared, with cleanup after each one.
class tst_DateTime : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it sees the process formats before anything fixes them.
    void processFormatsStartFromTheSystemOnFirstUse();

    void encodeDate_data();
    void encodeDate();
    void encodeTime_data();
    void encodeTime();
    void encodeDateTimeRefusesWhatDoesNotExist();

    void decode_data();
    void decode();
    void decodeRefusesValuesOutsideTheCalendar_data();
    void decodeRefusesValuesOutsideTheCalendar();
    void decodeInvertsEncodeOnEveryDay();

    void readValid_data();
    void readValid();
    void readInvalid_data();
    void readInvalid();
    void readUsesTheGivenMarkers_data();
    void readUsesTheGivenMarkers();
    void readUsesTheGivenSeparators();

    void fixedFormatsReadTheSameWhateverTheSystem_data();
    void fixedFormatsReadTheSameWhateverTheSystem();
    void formatsFromLocale_data();
    void formatsFromLocale();
    void fixedFormats();

    void format_data();
    void format();
    void formatRefusesValuesOutsideTheCalendar();

    void addMinutes_data();
    void addMinutes();
    void addMinutesThereAndBackIsExact();

    void systemClockIsTheLocalWallClock();

    // Qt Test calls this after every test function; see its definition at the end.
    void cleanup();
};

// Four threads call ProcessFormats at once. Each must get the same address, and that object must
// equal a fresh FromSystemLocale. This shows that the first use builds the formats from the system
// locale, and that racing first callers share one instance.
void tst_DateTime::processFormatsStartFromTheSystemOnFirstUse()
{
    // Workers may be the first to ask; they must all see one fully built object.
    std::vector<const TFormatSettings*> seen(4, nullptr);
    // The threads are joined before any check, so every slot in seen has been written when it is
    // read.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ProcessFormats(); });
    for (auto& t : threads)
        t.join();
    for (const TFormatSettings* formats : seen)
        QCOMPARE(formats, &ProcessFormats());
    // Compared by value with a newly built set, because the address alone says nothing about the
    // contents.
    QVERIFY(ProcessFormats() == TFormatSettings::FromSystemLocale());
}

// Expected serial values are whole days from 1899-12-30. For example, 1900-03-01 is 2 days (Dec 30
// and 31) plus 31 (January) plus 28 (February, since 1900 is a century year and not a leap year),
// which gives 61. Only years 1 to 9999 are accepted.
void tst_DateTime::encodeDate_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");

    QTest::newRow("day zero") << 1899 << 12 << 30 << true << 0.0;
    QTest::newRow("the day before day zero") << 1899 << 12 << 29 << true << -1.0;
    QTest::newRow("1900-01-01") << 1900 << 1 << 1 << true << 2.0;
    QTest::newRow("1900-03-01 after a 1900 without Feb 29") << 1900 << 3 << 1 << true << 61.0;
    QTest::newRow("2008-05-06") << 2008 << 5 << 6 << true << 39574.0;
    QTest::newRow("2024-03-05") << 2024 << 3 << 5 << true << 45356.0;
    QTest::newRow("first day of year 1") << 1 << 1 << 1 << true << -693593.0;
    QTest::newRow("last day of year 9999") << 9999 << 12 << 31 << true << 2958465.0;
    QTest::newRow("leap day 2024") << 2024 << 2 << 29 << true << 45351.0;
    QTest::newRow("leap day 2000 (divisible by 400)") << 2000 << 2 << 29 << true << 36585.0;
    QTest::newRow("leap day 1600, proleptic") << 1600 << 2 << 29 << true << -109512.0;
    QTest::newRow("no leap day 2023") << 2023 << 2 << 29 << false << 0.0;
    QTest::newRow("no leap day 1900 (century)") << 1900 << 2 << 29 << false << 0.0;
    QTest::newRow("April 31") << 2024 << 4 << 31 << false << 0.0;
    QTest::newRow("day 0") << 2024 << 1 << 0 << false << 0.0;
    QTest::newRow("month 0") << 2024 << 0 << 1 << false << 0.0;
    QTest::newRow("month 13") << 2024 << 13 << 1 << false << 0.0;
    QTest::newRow("year 0") << 0 << 1 << 1 << false << 0.0;
    QTest::newRow("year 10000") << 10000 << 1 << 1 << false << 0.0;
    QTest::newRow("negative year") << -1 << 1 << 1 << false << 0.0;
}

void tst_DateTime::encodeDate()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(bool, valid);
    QFETCH(double, expected);

    // Seeded with 12345 so that a refused date is seen to leave the output untouched, not zeroed.
    TDateTime result = 12345.0;
    QCOMPARE(TryEncodeDate(year, month, day, result), valid);
    QCOMPARE(Exact(result), Exact(valid ? expected : 12345.0));
}

void tst_DateTime::encodeTime_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("msec");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");

    QTest::newRow("midnight") << 0 << 0 << 0 << 0 << true << 0.0;
    QTest::newRow("six o'clock") << 6 << 0 << 0 << 0 << true << 0.25;
    QTest::newRow("noon") << 12 << 0 << 0 << 0 << true << 0.5;
    // 23:59:59.999 is 86,399,999 of the 86,400,000 milliseconds in a day, the largest fraction
    // that encodes.
    QTest::newRow("last millisecond")
        << 23 << 59 << 59 << 999 << true << 86'399'999.0 / 86'400'000.0;
    QTest::newRow("24:00") << 24 << 0 << 0 << 0 << false << 0.0;
    QTest::newRow("minute 60") << 0 << 60 << 0 << 0 << false << 0.0;
    QTest::newRow("second 60") << 0 << 0 << 60 << 0 << false << 0.0;
    QTest::newRow("millisecond 1000") << 0 << 0 << 0 << 1000 << false << 0.0;
    QTest::newRow("negative hour") << -1 << 0 << 0 << 0 << false << 0.0;
}

void tst_DateTime::encodeTime()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(int, msec);
    QFETCH(bool, valid);
    QFETCH(double, expected);

    // Seeded with 0.75 for the same reason as in encodeDate: a refusal must leave the output as it
    // was.
    TDateTime result = 0.75;
    QCOMPARE(TryEncodeTime(hour, minute, second, msec, result), valid);
    QCOMPARE(Exact(result), Exact(valid ? expected : 0.75));
}

void tst_DateTime::encodeDateTimeRefusesWhatDoesNotExist()
{
    // Before day zero the time of day is subtracted from the (negative) day.
    QCOMPARE(Exact(EncodeDateTime(1899, 12, 29, 6, 0)), Exact(-1.25));
    // On day zero itself the day part is 0, so the time adds: 06:00 is 0.25.
    QCOMPARE(Exact(EncodeDateTime(1899, 12, 30, 6, 0)), Exact(0.25));

    // The two refusals carry different messages, so the test also shows whether the date check or
    // the time check refused.
    QString message;
    try {
        EncodeDateTime(2023, 2, 29);
    } catch (const DoorlockError& e) {
        message = e.message();
    }
    QCOMPARE(message, u"Invalid argument to date encode"_s);
    // Cleared so that, if the second call did not throw, the comparison would fail instead of
    // passing on a stale message.
    message.clear();
    try {
        EncodeDateTime(2024, 2, 29, 24, 0);
    } catch (const DoorlockError& e) {
        message = e.message();
    }
    QCOMPARE(message, u"Invalid argument to time encode"_s);
}

// Decoding rounds to the nearest millisecond. 86,399,999.4 ms rounds down to .999, while .6 rounds
// to 86,400,000 ms, which is 24:00 and rolls into the next day. Values between -1 and 0 belong to
// day zero. For -1.9999999999 the day is -1 (1899-12-29) and the fraction rounds up to 24:00,
// which gives 1899-12-30 00:00.
void tst_DateTime::decode_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // 86,399,999 ms over 86,400,000 ms is the fraction for 23:59:59.999.
    const double lastMs = 86'399'999.0 / 86'400'000.0;
    QTest::newRow("day zero") << 0.0 << u"1899-12-30 00:00:00.000"_s;
    QTest::newRow("noon") << 45356.5 << u"2024-03-05 12:00:00.000"_s;
    QTest::newRow("last millisecond") << 45356 + lastMs << u"2024-03-05 23:59:59.999"_s;
    QTest::newRow("rounds down below half a millisecond")
        << 45356 + 86'399'999.4 / 86'400'000.0 << u"2024-03-05 23:59:59.999"_s;
    QTest::newRow("rounds up to 24:00, the next day")
        << 45356 + 86'399'999.6 / 86'400'000.0 << u"2024-03-06 00:00:00.000"_s;
    QTest::newRow("rounding carries over the year end")
        << EncodeDateTime(2023, 12, 31) + 86'399'999.7 / 86'400'000.0
        << u"2024-01-01 00:00:00.000"_s;
    QTest::newRow("before day zero, time counted from the day")
        << -1.25 << u"1899-12-29 06:00:00.000"_s;
    QTest::newRow("between -1 and 0 is day zero") << -0.25 << u"1899-12-30 06:00:00.000"_s;
    QTest::newRow("before day zero, rounding up goes to the next calendar day")
        << -1.9999999999 << u"1899-12-30 00:00:00.000"_s;
    // For -0.9999999999 the day part is 0, day zero, and the fraction rounds up to a full day, so
    // the result is the calendar day after day zero.
    QTest::newRow("day zero's last moment rounds up to the next calendar day")
        << -0.9999999999 << u"1899-12-31 00:00:00.000"_s;
    QTest::newRow("first moment") << -693593.0 << u"0001-01-01 00:00:00.000"_s;
    QTest::newRow("last moment") << 2958465 + lastMs << u"9999-12-31 23:59:59.999"_s;
}

void tst_DateTime::decode()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(Describe(Decode(value)), expected);
}

// 2958465 is 9999-12-31, so 2958466 would be 10000-01-01. -693593 is 0001-01-01, so -693594 would
// be in year 0. Both fall outside the calendar and throw, as do NaN, the infinities and 1e300.
void tst_DateTime::decodeRefusesValuesOutsideTheCalendar_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("huge") << 1e300;
    QTest::newRow("year 10000") << 2958466.0;
    QTest::newRow("year 0") << -693594.0;
    // The fraction rounds up to a whole day past 9999-12-31, so the value is refused even though
    // its day part is in range.
    QTest::newRow("rounds up into year 10000") << 2958465.9999999999;
}

void tst_DateTime::decodeRefusesValuesOutsideTheCalendar()
{
    QFETCH(double, value);
    QVERIFY_THROWS_EXCEPTION(DoorlockError, Decode(value));
}

// About 3.65 million days are checked. A plain if builds the failure text only for a day that
// fails, not on every pass.
void tst_DateTime::decodeInvertsEncodeOnEveryDay()
{
    // Walks the whole calendar: each day follows the one before, and encodes back to itself.
    DecodedDateTime previous = Decode(-693593.0);
    QCOMPARE(Describe(previous), u"0001-01-01 00:00:00.000"_s);
    // Starts at the second day, because previous already holds the first.
    for (int day = -693592; day <= 2958465; ++day) {
        const DecodedDateTime d = Decode(day);
        const bool nextDay =
            d.Year == previous.Year && d.Month == previous.Month && d.Day == previous.Day + 1;
        const bool nextMonth =
            d.Year == previous.Year && d.Month == previous.Month + 1 && d.Day == 1;
        // A change of year is accepted only from a December, so a jump from another month to
        // January 1 fails.
        const bool nextYear =
            d.Year == previous.Year + 1 && d.Month == 1 && d.Day == 1 && previous.Month == 12;
        if (!(nextDay || nextMonth || nextYear))
            QFAIL(qPrintable(Describe(d) + u" follows "_s + Describe(previous)));
        TDateTime encoded = 0;
        // day is whole, so comparing it with the encoded double is exact.
        if (!TryEncodeDate(d.Year, d.Month, d.Day, encoded) || encoded != day)
            QFAIL(qPrintable(Describe(d) + u" does not encode back to "_s + Exact(day)));
        previous = d;
    }
    QCOMPARE(Describe(previous), u"9999-12-31 00:00:00.000"_s);
}

// The two-digit year rule keeps the result less than 50 years after the clock's year. In 2008, 57
// gives 2057 (49 years ahead), while 58 would be 50 ahead and so becomes 1958. In 2026 the
// boundary moves to 75 and 76. A year of three or more digits, or one with leading zeros such as
// "00001", is taken as written.
void tst_DateTime::readValid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<double>("expected");

    const auto row = [](const char* name, const QString& text, int year, TDateTime expected) {
        QTest::newRow(name) << text << year << expected;
    };
    row("date and time with seconds", u"2008-05-06 09:05:00"_s, 2026,
        EncodeDateTime(2008, 5, 6, 9, 5, 0));
    row("single-digit fields", u"2024-3-5 9:05"_s, 2026, EncodeDateTime(2024, 3, 5, 9, 5));
    row("date alone", u"2024-03-05"_s, 2026, EncodeDateTime(2024, 3, 5));
    row("date and hour alone", u"2024-03-05 14"_s, 2026, EncodeDateTime(2024, 3, 5, 14));
    row("milliseconds", u"2024-03-05 23:59:59.999"_s, 2026,
        EncodeDateTime(2024, 3, 5, 23, 59, 59, 999));
    // ".5" counts 5 milliseconds, not half a second.
    row("decimal digits are a count of milliseconds", u"2024-03-05 9:05:00.5"_s, 2026,
        EncodeDateTime(2024, 3, 5, 9, 5, 0, 5));
    row("milliseconds only after seconds; the rest is ignored", u"2024-03-05 9:05.30"_s, 2026,
        EncodeDateTime(2024, 3, 5, 9, 5));

    row("two-digit year in 2008", u"08-05-06"_s, 2008, EncodeDateTime(2008, 5, 6));
    row("two-digit year 57 in 2008 is 2057", u"57-01-01"_s, 2008, EncodeDateTime(2057, 1, 1));
    row("two-digit year 58 in 2008 is 1958", u"58-01-01"_s, 2008, EncodeDateTime(1958, 1, 1));
    row("two-digit year 75 in 2026 is 2075", u"75-01-01"_s, 2026, EncodeDateTime(2075, 1, 1));
    row("two-digit year 76 in 2026 is 1976", u"76-01-01"_s, 2026, EncodeDateTime(1976, 1, 1));
    row("one-digit year", u"8-1-2"_s, 2008, EncodeDateTime(2008, 1, 2));
    row("three-digit year is taken as written", u"008-01-02"_s, 2008, EncodeDateTime(8, 1, 2));
    row("leading zeros do not stop a number", u"00001-1-1"_s, 2008, EncodeDateTime(1, 1, 1));

    // A date with only month and day takes the clock's year, so the same text gives 2008 or 2026.
    row("month-day in 2008", u"5-6"_s, 2008, EncodeDateTime(2008, 5, 6));
    row("month-day in 2026", u"5-6"_s, 2026, EncodeDateTime(2026, 5, 6));
    row("month-day and time", u"5-6 14:30"_s, 2026, EncodeDateTime(2026, 5, 6, 14, 30));

    row("blanks before numbers and separators", u" 2024 - 03 - 05 14 : 00"_s, 2026,
        EncodeDateTime(2024, 3, 5, 14, 0));
    // A stray dash after a full three-part date is allowed. After month-day alone it is not:
    // "5-6-" is refused in readInvalid.
    row("extra dash and blank after the date", u"2024-03-05- 14:00"_s, 2026,
        EncodeDateTime(2024, 3, 5, 14, 0));
    row("extra dash straight before the time", u"2024-03-05-14:00"_s, 2026,
        EncodeDateTime(2024, 3, 5, 14, 0));
    row("extra dash and nothing after", u"2024-03-05- "_s, 2026, EncodeDateTime(2024, 3, 5));
    // Text after a date and time is ignored, while after a time alone it is refused, as
    // readInvalid's "14:07 checkout" shows.
    row("text after date and time is ignored", u"2024-03-05 14:00 checkout"_s, 2026,
        EncodeDateTime(2024, 3, 5, 14, 0));

    row("leap day 2024", u"2024-02-29"_s, 2026, EncodeDateTime(2024, 2, 29));
    row("leap day 2000", u"2000-02-29"_s, 2026, EncodeDateTime(2000, 2, 29));
    row("first day of year 1", u"0001-01-01"_s, 2026, -693593.0);
    row("last moment of year 9999", u"9999-12-31 23:59:59.999"_s, 2026,
        EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
    row("before day zero", u"1899-12-29 06:00"_s, 2026, -1.25);

    row("time alone is on day zero", u"14:07"_s, 2026, EncodeDateTime(1899, 12, 30, 14, 7));
    row("hour alone", u"14"_s, 2026, EncodeDateTime(1899, 12, 30, 14));
    row("last millisecond alone", u"23:59:59.999"_s, 2026,
        EncodeDateTime(1899, 12, 30, 23, 59, 59, 999));
    row("time alone with blanks around", u"  9:05  "_s, 2026, EncodeDateTime(1899, 12, 30, 9, 5));

    // With a marker, 12 stands for hour 0 (AM) or noon (PM), so 12:00 AM is serial 0.0 and 12 PM
    // is 0.5.
    row("12:00 AM is midnight", u"12:00 AM"_s, 2026, 0.0);
    row("am in lower case", u"12:30 am"_s, 2026, EncodeDateTime(1899, 12, 30, 0, 30));
    row("12 PM is noon", u"12 PM"_s, 2026, 0.5);
    row("marker right after the time", u"1:00PM"_s, 2026, EncodeDateTime(1899, 12, 30, 13, 0));
    row("marker before the time", u"PM 3:00"_s, 2026, EncodeDateTime(1899, 12, 30, 15, 0));
    row("marker before the time without blank", u"pm3"_s, 2026,
        EncodeDateTime(1899, 12, 30, 15, 0));
    row("date with 12 AM", u"2024-03-05 12:00 AM"_s, 2026, EncodeDateTime(2024, 3, 5));
    row("date with marker before the time", u"2024-03-05 PM 3:00"_s, 2026,
        EncodeDateTime(2024, 3, 5, 15, 0));
    row("11:59:59 PM", u"11:59:59 PM"_s, 2026, EncodeDateTime(1899, 12, 30, 23, 59, 59));
}

// Both the throwing reader and the Try form must give the same value. The Try output starts at -7
// so that a missing write shows.
void tst_DateTime::readValid()
{
    QFETCH(QString, text);
    QFETCH(int, currentYear);
    QFETCH(double, expected);

    const TFixedClock clock(InYear(currentYear));
    const TFormatSettings formats = TFormatSettings::Fixed();
    QCOMPARE(Exact(StrToDateTime(text, formats, clock)), Exact(expected));
    TDateTime result = -7.0;
    QVERIFY(TryStrToDateTime(text, result, formats, clock));
    QCOMPARE(Exact(result), Exact(expected));
}

// Each row must be refused by both forms of the reader. The endless-digits row is refused, not
// wrapped into some other number. With a marker the hour must be 1 to 12, so 13 PM and 0 AM fail.
void tst_DateTime::readInvalid_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("blanks only") << u"   "_s;
    QTest::newRow("plain text") << u"tomorrow"_s;
    QTest::newRow("February 30") << u"2024-02-30 10:00:00"_s;
    QTest::newRow("February 29 in 2023") << u"2023-02-29"_s;
    QTest::newRow("February 29 in 1900") << u"1900-02-29"_s;
    QTest::newRow("month 13") << u"2024-13-01"_s;
    QTest::newRow("year 0") << u"0000-01-01"_s;
    QTest::newRow("five-digit year") << u"12345-01-01"_s;
    QTest::newRow("year 10000") << u"10000-01-01"_s;
    QTest::newRow("endless digits") << u"2024-03-05 123456789012345678901234567890"_s;
    QTest::newRow("month-day with a trailing dash") << u"5-6-"_s;
    QTest::newRow("leading dash") << u"-5-6"_s;
    QTest::newRow("24:00 alone") << u"24:00"_s;
    QTest::newRow("24:00 after a date") << u"2024-03-05 24:00"_s;
    QTest::newRow("minute 60") << u"2024-03-05 10:60"_s;
    QTest::newRow("millisecond 1000") << u"23:59:59.1000"_s;
    QTest::newRow("no minutes after the separator") << u"2024-03-05 9:"_s;
    QTest::newRow("no seconds after the separator") << u"9:05:"_s;
    QTest::newRow("no milliseconds after the point") << u"9:05:00."_s;
    QTest::newRow("13 PM") << u"13:00 PM"_s;
    QTest::newRow("0 AM") << u"0:00 AM"_s;
    QTest::newRow("time alone with text after it") << u"14:07 checkout"_s;
    QTest::newRow("date followed by no time") << u"2024-03-05 noon"_s;
    QTest::newRow("marker alone") << u"PM"_s;
}

// The message quotes the text as given, so the empty row expects "'' is not a valid date and
// time". The Try form must leave 42 in place.
void tst_DateTime::readInvalid()
{
    QFETCH(QString, text);

    const TFixedClock clock(InYear(2008));
    const TFormatSettings formats = TFormatSettings::Fixed();
    QCOMPARE(ErrorOf(text, formats, clock), u"'"_s + text + u"' is not a valid date and time"_s);
    TDateTime result = 42.0;
    QVERIFY(!TryStrToDateTime(text, result, formats, clock));
    QCOMPARE(Exact(result), Exact(42.0));
}

void tst_DateTime::readUsesTheGivenMarkers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");

    QTest::newRow("own afternoon marker before")
        << u"下午3:00"_s << EncodeDateTime(1899, 12, 30, 15, 0);
    QTest::newRow("own afternoon marker after")
        << u"2024-03-05 3:00 下午"_s << EncodeDateTime(2024, 3, 5, 15, 0);
    QTest::newRow("own morning marker") << u"上午12:30"_s << EncodeDateTime(1899, 12, 30, 0, 30);
    QTest::newRow("AM/PM are still understood")
        << u"3:00 PM"_s << EncodeDateTime(1899, 12, 30, 15, 0);
}

// The locale's own markers work before or after the time, and AM and PM are still understood
// beside them.
void tst_DateTime::readUsesTheGivenMarkers()
{
    QFETCH(QString, text);
    QFETCH(double, expected);

    const TFixedClock clock(InYear(2026));
    QCOMPARE(Exact(StrToDateTime(text, ChineseStyle(), clock)), Exact(expected));

    // A locale without morning/afternoon texts still takes AM and PM, and nothing else.
    TFormatSettings none = TFormatSettings::Fixed();
    none.TimeAMString.clear();
    none.TimePMString.clear();
    // 3:00 pm is hour 15, and 15/24 = 0.625.
    QCOMPARE(Exact(StrToDateTime(u"3:00 pm", none, clock)), Exact(0.625));
    QVERIFY_THROWS_EXCEPTION(DoorlockError, StrToDateTime(u"下午3:00", none, clock));
}

// The formats' separators replace dash, colon and point. The dash form is then refused with the
// usual message.
void tst_DateTime::readUsesTheGivenSeparators()
{
    const TFixedClock clock(InYear(2026));
    QCOMPARE(Exact(StrToDateTime(u"2008/05/06 09.05.00,250", DotsAndCommaStyle(), clock)),
             Exact(EncodeDateTime(2008, 5, 6, 9, 5, 0, 250)));
    QCOMPARE(ErrorOf(u"2008-05-06 09:05:00", DotsAndCommaStyle(), clock),
             u"'2008-05-06 09:05:00' is not a valid date and time"_s);
}

void tst_DateTime::fixedFormatsReadTheSameWhateverTheSystem_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<bool>("readsDashDates"); // before the formats are fixed

    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << false;
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << false;
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China) << false;
    QTest::newRow("Finnish") << QLocale(QLocale::Finnish, QLocale::Finland) << false;
    QTest::newRow("C") << QLocale::c() << true;
}

// FixProcessFormats replaces the set used by the overloads that take no formats argument. Only the
// C row has '-' as its date separator (see formatsFromLocale), so only there does the dash date
// read before Fixed is installed. After that it reads and formats alike on every row.
void tst_DateTime::fixedFormatsReadTheSameWhateverTheSystem()
{
    QFETCH(QLocale, system);
    QFETCH(bool, readsDashDates);

    // Before fixing, the regional separators decide.
    FixProcessFormats(TFormatSettings::FromLocale(system));
    // Only the Try result's truth matters; the value is not checked.
    TDateTime unfixed = 0;
    QCOMPARE(TryStrToDateTime(u"2008-05-06 09:05:00", unfixed), readsDashDates);

    FixProcessFormats(TFormatSettings::Fixed());
    QCOMPARE(Exact(StrToDateTime(u"2008-05-06 09:05:00")),
             Exact(EncodeDateTime(2008, 5, 6, 9, 5, 0)));
    QCOMPARE(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", EncodeDateTime(2008, 5, 6, 9, 5, 0)),
             u"2008-05-06 09:05:00"_s);
}

// The expected values come from the locale data of the Qt build in use.
void tst_DateTime::formatsFromLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QChar>("dateSeparator");
    QTest::addColumn<QChar>("timeSeparator");
    QTest::addColumn<QChar>("decimalSeparator");
    QTest::addColumn<QString>("am");
    QTest::addColumn<QString>("pm");

    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << QChar(u'.')
                            << QChar(u':') << QChar(u',') << u"AM"_s << u"PM"_s;
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << QChar(u'/')
                                << QChar(u':') << QChar(u'.') << u"AM"_s << u"PM"_s;
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China) << QChar(u'/')
                             << QChar(u':') << QChar(u'.') << u"上午"_s << u"下午"_s;
    QTest::newRow("Finnish, dotted time")
        << QLocale(QLocale::Finnish, QLocale::Finland) << QChar(u'.') << QChar(u'.') << QChar(u',')
        << u"ap."_s << u"ip."_s;
    // "d MMM yyyy": blanks part nothing for the reader, so the dash stands in.
    QTest::newRow("C, no separator in the date")
        << QLocale::c() << QChar(u'-') << QChar(u':') << QChar(u'.') << u"AM"_s << u"PM"_s;
}

// Each field that FromLocale derives is checked separately, so a failure names the field.
void tst_DateTime::formatsFromLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QChar, dateSeparator);
    QFETCH(QChar, timeSeparator);
    QFETCH(QChar, decimalSeparator);
    QFETCH(QString, am);
    QFETCH(QString, pm);

    const TFormatSettings formats = TFormatSettings::FromLocale(locale);
    QCOMPARE(formats.DateSeparator, dateSeparator);
    QCOMPARE(formats.TimeSeparator, timeSeparator);
    QCOMPARE(formats.DecimalSeparator, decimalSeparator);
    QCOMPARE(formats.TimeAMString, am);
    QCOMPARE(formats.TimePMString, pm);
}

// ShortTimeFormat and LongTimeFormat here use mm for minutes and MM for the month, unlike
// FormatDateTime's patterns below, where nn is minutes. AM and PM are only checked to be
// non-empty.
void tst_DateTime::fixedFormats()
{
    const TFormatSettings formats = TFormatSettings::Fixed();
    QCOMPARE(formats.DateSeparator, QChar(u'-'));
    QCOMPARE(formats.TimeSeparator, QChar(u':'));
    QCOMPARE(formats.DecimalSeparator, QChar(u'.'));
    QCOMPARE(formats.ShortDateFormat, u"yyyy-MM-dd"_s);
    QCOMPARE(formats.LongDateFormat, u"yyyy-MM-dd"_s);
    QCOMPARE(formats.ShortTimeFormat, u"hh:mm:ss"_s);
    QCOMPARE(formats.LongTimeFormat, u"hh:mm:ss"_s);
    QVERIFY(!formats.TimeAMString.isEmpty());
    QVERIFY(!formats.TimePMString.isEmpty());
}

// Letters are read without regard to case: yyyy or yy, m or mm (the month, but minutes right after
// an h), nn, ss, zzz, d or dd. '/' becomes the date separator and ':' the time separator, while
// '-' and everything else is copied. So with Fixed, "hh:mm dd/mm" gives "09:05 06-11".
void tst_DateTime::format_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("dotted"); // time separator '.', date separator '/'
    QTest::addColumn<QString>("expected");

    // Each field has a different value (11 for the month, 5 for the minute, 7 ms), so the output
    // shows which field a letter picked.
    const TDateTime sample = EncodeDateTime(2008, 11, 6, 9, 5, 3, 7);
    QTest::newRow("log file name") << u"yyyymmdd"_s << sample << false << u"20081106"_s;
    QTest::newRow("log stamp") << u"yyyy-mm-dd hh:nn:ss"_s << sample << false
                               << u"2008-11-06 09:05:03"_s;
    QTest::newRow("card end") << u"yyyymmddhhnn"_s << sample << false << u"200811060905"_s;
    QTest::newRow("upper case") << u"YYYY-MM-DD HH:NN:SS"_s << sample << false
                                << u"2008-11-06 09:05:03"_s;
    QTest::newRow("log stamp keeps dashes, colons become the separator")
        << u"yyyy-mm-dd hh:nn:ss"_s << sample << true << u"2008-11-06 09.05.03"_s;
    QTest::newRow("slash becomes the date separator")
        << u"yyyy/mm/dd"_s << sample << true << u"2008/11/06"_s;
    QTest::newRow("colon is the time separator by default")
        << u"hh:nn"_s << sample << false << u"09:05"_s;
    QTest::newRow("mm after hh is minutes")
        << u"hh:mm dd/mm"_s << sample << false << u"09:05 06-11"_s;
    // The x between hh and mm breaks the link, so mm is the month: "09x11".
    QTest::newRow("mm after another letter is the month")
        << u"hhxmm"_s << sample << false << u"09x11"_s;
    QTest::newRow("single letters are not padded")
        << u"d/m/yy h:n:s"_s << sample << false << u"6-11-08 9:5:3"_s;
    QTest::newRow("m after h is minutes") << u"h:m"_s << sample << false << u"9:5"_s;
    QTest::newRow("milliseconds") << u"hh:nn:ss.zzz"_s << sample << false << u"09:05:03.007"_s;
    QTest::newRow("two-digit year") << u"yy"_s << EncodeDateTime(2000, 1, 1) << false << u"00"_s;
    QTest::newRow("four-digit year is zero-padded")
        << u"yyyy-mm-dd"_s << EncodeDateTime(8, 1, 2) << false << u"0008-01-02"_s;
    QTest::newRow("other characters are copied")
        << u"[yyyy] T \"at\" q"_s << sample << false << u"[2008] T \"at\" q"_s;
    QTest::newRow("rounding to the millisecond reaches the next day")
        << u"yyyy-mm-dd hh:nn:ss.zzz"_s
        << EncodeDateTime(2023, 12, 31) + 86'399'999.6 / 86'400'000.0 << false
        << u"2024-01-01 00:00:00.000"_s;
    QTest::newRow("before day zero")
        << u"yyyy-mm-dd hh:nn:ss"_s << -1.25 << false << u"1899-12-29 06:00:00"_s;
    QTest::newRow("empty pattern") << QString() << sample << false << QString();
}

void tst_DateTime::format()
{
    QFETCH(QString, pattern);
    QFETCH(double, value);
    QFETCH(bool, dotted);
    QFETCH(QString, expected);

    TFormatSettings formats = TFormatSettings::Fixed();
    // Dotted changes only the two separators; the decimal separator stays '.', as the milliseconds
    // row expects.
    if (dotted) {
        formats.TimeSeparator = u'.';
        formats.DateSeparator = u'/';
    }
    QCOMPARE(FormatDateTime(pattern, value, formats), expected);
}

// 1e20 is far past 2958465, the last day, so formatting throws instead of producing text.
void tst_DateTime::formatRefusesValuesOutsideTheCalendar()
{
    QVERIFY_THROWS_EXCEPTION(DoorlockError,
                             FormatDateTime(u"yyyymmddhhnn", 1e20, TFormatSettings::Fixed()));
}

// -366 * 1440 is 527,040 minutes, a full leap year, so 2024-12-31 goes back to 2023-12-31. The
// day-zero rows show that a plain sum of fractions would not do. 1899-12-30 00:10 is about 0.0069,
// less 20 minutes (about 0.0139) gives -0.0069, which decode reads as day zero 00:10. The expected
// result is 1899-12-29 23:50.
void tst_DateTime::addMinutes_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("check-out 12:00 plus 30")
        << EncodeDateTime(2024, 3, 5, 12, 0) << qint64(30) << u"2024-03-05 12:30:00.000"_s;
    QTest::newRow("check-in minus 30 across midnight")
        << EncodeDateTime(2024, 3, 5, 0, 15) << qint64(-30) << u"2024-03-04 23:45:00.000"_s;
    QTest::newRow("plus one day") << EncodeDateTime(2024, 2, 28, 14, 0) << qint64(1440)
                                  << u"2024-02-29 14:00:00.000"_s;
    QTest::newRow("over the year end")
        << EncodeDateTime(2023, 12, 31, 23, 50) << qint64(20) << u"2024-01-01 00:10:00.000"_s;
    QTest::newRow("minus a leap year") << EncodeDateTime(2024, 12, 31, 8, 0) << qint64(-366 * 1440)
                                       << u"2023-12-31 08:00:00.000"_s;
    QTest::newRow("seconds are kept")
        << EncodeDateTime(2024, 3, 5, 9, 5, 30) << qint64(45) << u"2024-03-05 09:50:30.000"_s;
    QTest::newRow("zero minutes") << EncodeDateTime(2024, 3, 5, 9, 5) << qint64(0)
                                  << u"2024-03-05 09:05:00.000"_s;
    QTest::newRow("before day zero the clock still runs forward")
        << EncodeDateTime(1899, 12, 29, 6, 0) << qint64(30) << u"1899-12-29 06:30:00.000"_s;
    QTest::newRow("back across day zero")
        << EncodeDateTime(1899, 12, 30, 0, 10) << qint64(-20) << u"1899-12-29 23:50:00.000"_s;
    QTest::newRow("forward across day zero")
        << EncodeDateTime(1899, 12, 29, 23, 50) << qint64(20) << u"1899-12-30 00:10:00.000"_s;
    QTest::newRow("day zero's time of day, moved back a day")
        << EncodeDateTime(1899, 12, 30, 6, 0) << qint64(-1440) << u"1899-12-29 06:00:00.000"_s;
}

// Compared after Decode, that is, after rounding to the millisecond. addMinutesThereAndBackIsExact
// checks the raw values.
void tst_DateTime::addMinutes()
{
    QFETCH(double, start);
    QFETCH(qint64, minutes);
    QFETCH(QString, expected);
    QCOMPARE(Describe(Decode(AddMinutes(start, minutes))), expected);
}

// Over 14 * 96 = 1344 quarter hours from 2024-02-25 (across the leap day), each of seven delays up
// to 525,600 minutes (365 days) is applied back and forth. The result must be the very same
// double.
void tst_DateTime::addMinutesThereAndBackIsExact()
{
    // The card end of a 12:00 check-out with 30 minutes' delay is the very value that
    // 12:30 reads as, so it compares equal with stored and typed times.
    QCOMPARE(Exact(AddMinutes(EncodeDateTime(2024, 3, 5, 12, 0), 30)),
             Exact(EncodeDateTime(2024, 3, 5, 12, 30)));
    QCOMPARE(Exact(AddMinutes(EncodeDateTime(2024, 3, 5, 12, 30), -30)),
             Exact(EncodeDateTime(2024, 3, 5, 12, 0)));

    // Typical times: every quarter hour over two weeks, moved by typical delays.
    const TDateTime first = EncodeDateTime(2024, 2, 25);
    for (int quarter = 0; quarter < 14 * 96; ++quarter) {
        const TDateTime t = AddMinutes(first, quarter * 15LL);
        for (const qint64 minutes : {1, 15, 30, 120, 1440, 10080, 525600}) {
            const TDateTime back = AddMinutes(AddMinutes(t, -minutes), minutes);
            if (back != t)
                QFAIL(qPrintable(Describe(Decode(t)) + u" -/+ "_s + QString::number(minutes) +
                                 u" gives "_s + Exact(back) + u" not "_s + Exact(t)));
        }
    }
}

// Now is bracketed between two local-time readings. The year may turn between the readings, so
// either year is accepted.
void tst_DateTime::systemClockIsTheLocalWallClock()
{
    const auto encode = [](const QDateTime& dt) {
        return EncodeDateTime(dt.date().year(), dt.date().month(), dt.date().day(),
                              dt.time().hour(), dt.time().minute(), dt.time().second(),
                              dt.time().msec());
    };
    const QDateTime before = QDateTime::currentDateTime();
    const TDateTime now = TClock::System().Now();
    const int year = TClock::System().CurrentYear();
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY(encode(before) <= now);
    QVERIFY(now <= encode(after));
    QVERIFY(year == before.date().year() || year == after.date().year());
}

// Runs after every test, so the regional sets installed by
// fixedFormatsReadTheSameWhateverTheSystem and the processFormats test do not reach later tests.
void tst_DateTime::cleanup()
{
    FixProcessFormats(TFormatSettings::Fixed());
}

// Builds a main that runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_DateTime)
#include "tst_datetime.moc"
