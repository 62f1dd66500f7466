// The one table of settings against what reads them and what documents them, and the notices
// for keys that are in the wrong file, not settings at all, or numbers out of their range.

#include "core/EncoderSettings.h"
#include "core/Option.h"
#include "core/ServiceSettings.h"
#include "core/SettingsFiles.h"
#include "core/SettingsRegistry.h"
#include "core/SysOption.h"
#include "records/DatabaseSettings.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using namespace Qt::Literals::StringLiterals;

namespace {

QString Id(QStringView section, QStringView key)
{
    return u"["_s + section + u"] "_s + key;
}

QString KindName(SettingsRegistry::TKind kind)
{
    return kind == SettingsRegistry::TKind::Site ? u"site"_s : u"desk"_s;
}

QString TypeName(SettingsRegistry::TType type)
{
    switch (type) {
    case SettingsRegistry::TType::Integer:
        return u"integer"_s;
    case SettingsRegistry::TType::Boolean:
        return u"boolean"_s;
    case SettingsRegistry::TType::Text:
        break;
    }
    return u"text"_s;
}

// Every key's value as its loader takes it from the file, by "[Section] Key".
QHash<QString, QString> Loaded(const QString& file, const QString& programDir)
{
    TOption option(file);
    option.Load();
    TSysOption sys(file);
    sys.Load();
    const TEncoderSettings encoder = TEncoderSettings::Load(TSettingsFiles::OneFile(file));
    const TServiceSettings service = TServiceSettings::Load(TSettingsFiles::OneFile(file));
    const TDatabaseSettings database = TDatabaseSettings::Load(file, programDir);
    const auto number = [](int value) { return QString::number(value); };
    return {
        {Id(u"DoorlockOption", u"PortName"), option.PortName()},
        {Id(u"DoorlockOption", u"DataBasePath"), option.DataBasePath()},
        {Id(u"DoorlockOption", u"DelayMinutes"), number(sys.DelayMinutes())},
        {Id(u"DoorlockOption", u"DelayMinutes2"), number(sys.DelayMinutes2())},
        {Id(u"DoorlockOption", u"UseNativeDoorlockDb"), number(sys.UseNativeDoorlockDb())},
        {Id(u"DoorlockOption", u"SaveDoorlockRecord"), number(sys.SaveDoorlockRecord())},
        {Id(u"SysOption", u"Password"), sys.Password()},
        {Id(u"SysOption", u"DoorlockPortNo"), number(sys.DoorlockPortNo())},
        {Id(u"SysOption", u"PolicePortNo"), number(sys.PolicePortNo())},
        {Id(u"SysOption", u"MemberPortNo"), number(sys.MemberPortNo())},
        {Id(u"SysOption", u"ScanPortNo"), number(sys.ScanPortNo())},
        {Id(u"Encoder", u"QueueSeconds"), number(service.QueueSeconds)},
        {Id(u"Encoder", u"CallTimeoutSeconds"), number(encoder.CallTimeoutSeconds)},
        {Id(u"Encoder", u"StartTimeoutSeconds"), number(encoder.StartTimeoutSeconds)},
        {Id(u"Encoder", u"VerifyAfterWrite"), number(encoder.VerifyAfterWrite)},
        {Id(u"Encoder", u"RefuseImplausibleTimes"), number(encoder.RefuseImplausibleTimes)},
        {Id(u"Encoder", u"MaxStayDays"), number(encoder.MaxStayDays)},
        {Id(u"Encoder", u"WineCommand"), encoder.WineCommand},
        {Id(u"Encoder", u"WinePrefix"), encoder.WinePrefix},
        {Id(u"Service", u"AllowedHosts"), service.AllowedHosts},
        {Id(u"Database", u"Driver"), database.Driver},
        {Id(u"Database", u"Database"), database.Database},
        {Id(u"Database", u"Host"), database.Host},
        {Id(u"Database", u"Port"), number(database.Port)},
        {Id(u"Database", u"User"), database.User},
        {Id(u"Database", u"Password"), database.Password},
    };
}

// Rows of numbersHeldToTheirRange for one key: its range as this test knows it, each end and
// each step past it, and the ends of int. What the file holds beyond the range gives the
// default and one line in the log; outOfRange names that default, or else is what the loader
// keeps (the listening port) without a line.
void RangeRows(QStringView section, QStringView key, int minimum, int maximum, int outOfRange,
               bool keep = false)
{
    const QString range = QString::number(minimum) + u".."_s + QString::number(maximum);
    const QString shown =
        outOfRange < minimum && !keep ? QString::number(outOfRange) + u" or "_s + range : range;
    const auto row = [&](const char* name, qint64 written, bool within) {
        const QString text = QString::number(written);
        const bool replaced = !within && !keep;
        QTest::addRow("%s %s %s", qPrintable(section.toString()), qPrintable(key.toString()), name)
            << section.toString() << key.toString() << text
            << (replaced ? QString::number(outOfRange) : text)
            << (replaced ? u"[%1] %2=%3 in %FILE is out of range (%4): %5 is used"_s.arg(
                               section, key, text, shown, QString::number(outOfRange))
                         : QString());
    };
    row("minimum", minimum, true);
    row("maximum", maximum, true);
    row("below", qint64(minimum) - 1, qint64(minimum) - 1 == outOfRange);
    row("above", qint64(maximum) + 1, false);
    row("INT_MIN", INT_MIN, false);
    row("INT_MAX", INT_MAX, false);
}

} // namespace

class tst_SettingsRegistry : public QObject
{
    Q_OBJECT

private slots:
    void loadersTakeTheTablesDefaults();
    void everyNumberHasARange();
    void documentListsEveryKey();
    void keysInTheWrongFileAreNamed();
    void numbersHeldToTheirRange_data();
    void numbersHeldToTheirRange();
};

void tst_SettingsRegistry::loadersTakeTheTablesDefaults()
{
    // Every loader, from a file that is not there.
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"Option.ini"_s);
    const QHash<QString, QString> loaded = Loaded(missing, dir.path() + u'/');
    QCOMPARE(loaded.size(), qsizetype(SettingsRegistry::Keys().size()));
    for (const SettingsRegistry::TKey& key : SettingsRegistry::Keys()) {
        const QString id = Id(key.Section, key.Name);
        QVERIFY2(loaded.contains(id), qPrintable(id + u" is read by no loader here"_s));
        // What the program chooses itself is not a value to compare.
        if (key.Default.startsWith(u'(') && key.Default != u"(empty)")
            continue;
        const QString expected = key.Default == u"(empty)" ? QString() : key.Default.toString();
        QVERIFY2(loaded.value(id) == expected,
                 qPrintable(id + u": "_s + loaded.value(id) + u" against "_s + expected));
    }
    // The chosen ones are chosen, not left empty.
    QVERIFY(!loaded.value(Id(u"Encoder", u"WinePrefix")).isEmpty());
    QCOMPARE(loaded.value(Id(u"Database", u"Database")), dir.filePath(u"Client.db"_s));
}

void tst_SettingsRegistry::everyNumberHasARange()
{
    for (const SettingsRegistry::TKey& key : SettingsRegistry::Keys()) {
        const QString id = Id(key.Section, key.Name);
        if (key.Type != SettingsRegistry::TType::Integer) {
            QVERIFY2(key.RangeText().isEmpty(), qPrintable(id));
            continue;
        }
        QVERIFY2(key.Range.Minimum < key.Range.Maximum, qPrintable(id));
        QCOMPARE(QString::number(key.DefaultNumber()), key.Default.toString());
        QVERIFY2(key.Allows(key.DefaultNumber()), qPrintable(id));
    }
}

void tst_SettingsRegistry::documentListsEveryKey()
{
    QFile guide(qEnvironmentVariable("DOORLOCK_SOURCE_DIR") + u"/docs/settings.md"_s);
    QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guide.fileName()));
    // "| `Section` | `Key` | kind | type | range | default | written by | meaning |", in table
    // order.
    QStringList documented;
    for (const QByteArray& raw : guide.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(u"| `"_s))
            continue;
        QStringList cells = line.split(u" | "_s);
        if (cells.size() < 8)
            continue;
        for (QString& cell : cells) {
            cell = cell.trimmed();
            if (cell.startsWith(u'`') && cell.endsWith(u'`') && cell.size() >= 2)
                cell = cell.mid(1, cell.size() - 2);
        }
        cells.first().remove(0, 1); // the leading "|"
        cells.first() = cells.first().trimmed().remove(u'`');
        documented << QStringList(cells.mid(0, 7)).join(u" / "_s);
    }
    QStringList table;
    for (const SettingsRegistry::TKey& key : SettingsRegistry::Keys())
        table << QStringList{key.Section.toString(), key.Name.toString(), KindName(key.Kind),
                             TypeName(key.Type),     key.RangeText(),     key.Default.toString(),
                             key.Writer.toString()}
                     .join(u" / "_s);
    QCOMPARE(documented, table);
}

void tst_SettingsRegistry::keysInTheWrongFileAreNamed()
{
    // A program installed apart from its data: the site file beside it, the desk file in the
    // data folder. Each holds a key that belongs in the other and one that is no setting.
    QTemporaryDir program, data;
    const QString site = program.filePath(u"Option.ini"_s);
    const QString desk = data.filePath(u"Option.ini"_s);
    Put(site, "[Service]\r\nAllowedHosts=127.0.0.1\r\n[SysOption]\r\nDoorlockPortNo=1\r\n"
              "[Database]\r\nOptions=sslkey=/tmp/key\r\n");
    Put(desk, "[SysOption]\r\nDoorlockPortNo=8887\r\nDoorlockPort=8888\r\n"
              "[Service]\r\nAllowedHosts=\r\n[Hotel]\r\nName=ours\r\n");
    const TSettingsFiles files =
        TSettingsFiles::Find(site, program.path() + u'/', data.path() + u'/');
    QCOMPARE(files.Notices, (QStringList{
                                u"[SysOption] DoorlockPort in "_s + desk +
                                    u" is not a setting of this program: ignored"_s,
                                u"[SysOption] DoorlockPortNo in "_s + site +
                                    u" is ignored: a desk setting, read from "_s + desk,
                                u"[Service] AllowedHosts in "_s + desk +
                                    u" is ignored: a site setting, read only from "_s + site,
                                u"[Database] Options in "_s + site +
                                    u" is not a setting of this program: ignored"_s,
                            }));
    // A section of the hotel's own is none of the program's business.
    QCOMPARE(TServiceSettings::Load(files).AllowedHosts, u"127.0.0.1"_s);
}

void tst_SettingsRegistry::numbersHeldToTheirRange_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("used");
    QTest::addColumn<QString>("notice"); // %FILE: the file; empty: none

    // A delay shifts a card by a day at most.
    RangeRows(u"DoorlockOption", u"DelayMinutes", 0, 1440, 0);
    RangeRows(u"DoorlockOption", u"DelayMinutes2", 0, 1440, 0);
    // The listening port is kept, for the listener to refuse and the window to show.
    RangeRows(u"SysOption", u"DoorlockPortNo", 1, 65535, 8886, true);
    RangeRows(u"SysOption", u"PolicePortNo", 1, 65535, 8885);
    RangeRows(u"SysOption", u"MemberPortNo", 1, 65535, 8883);
    RangeRows(u"SysOption", u"ScanPortNo", 1, 65535, 8881);
    // 0: no limit.
    RangeRows(u"Encoder", u"QueueSeconds", 0, 600, 20);
    RangeRows(u"Encoder", u"CallTimeoutSeconds", 1, 300, 30);
    RangeRows(u"Encoder", u"StartTimeoutSeconds", 1, 600, 60);
    RangeRows(u"Encoder", u"MaxStayDays", 1, 3660, 366);
    // -1 is the driver's own port.
    RangeRows(u"Database", u"Port", 1, 65535, -1);
    QTest::newRow("Database Port -2")
        << u"Database"_s << u"Port"_s << u"-2"_s << u"-1"_s
        << u"[Database] Port=-2 in %FILE is out of range (-1 or 1..65535): -1 is used"_s;

    // What no int holds, and what is no number at all, give the default as they always did;
    // now the log says so. Hex is read as a 32-bit pattern.
    QTest::newRow("beyond int") << u"DoorlockOption"_s << u"DelayMinutes2"_s << u"99999999999"_s
                                << u"0"_s
                                << u"[DoorlockOption] DelayMinutes2=99999999999 in %FILE is out "
                                   "of range (0..1440): 0 is used"_s;
    QTest::newRow("hex below") << u"DoorlockOption"_s << u"DelayMinutes"_s << u"0xFFFFFFFF"_s
                               << u"0"_s
                               << u"[DoorlockOption] DelayMinutes=0xFFFFFFFF in %FILE is out of "
                                  "range (0..1440): 0 is used"_s;
    QTest::newRow("hex within") << u"DoorlockOption"_s << u"DelayMinutes"_s << u"$1E"_s << u"30"_s
                                << QString();
    QTest::newRow("no number") << u"Encoder"_s << u"QueueSeconds"_s << u"soon"_s << u"20"_s
                               << u"[Encoder] QueueSeconds=soon in %FILE is not a number: 20 "
                                  "is used"_s;
    QTest::newRow("empty") << u"Encoder"_s << u"QueueSeconds"_s << QString() << u"20"_s
                           << QString();
}

void tst_SettingsRegistry::numbersHeldToTheirRange()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, written);
    QFETCH(QString, used);
    QFETCH(QString, notice);

    // A program in a folder of its own: one file for desk and site keys.
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const QString file = dir.filePath(u"Option.ini"_s);
    Put(file, (u"[%1]\r\n%2=%3\r\n"_s.arg(section, key, written)).toLatin1());
    QCOMPARE(Loaded(file, folder).value(Id(section, key)), used);
    // Said once, at start, with the notices of the files.
    const TSettingsFiles files = TSettingsFiles::Find(file, folder, folder);
    QCOMPARE(files.Notices,
             notice.isEmpty() ? QStringList() : QStringList{notice.replace(u"%FILE"_s, file)});
}

QTEST_GUILESS_MAIN(tst_SettingsRegistry)
#include "tst_settingsregistry.moc"
