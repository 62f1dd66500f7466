// The one table of settings against what reads them and what documents them, and the notices
// for keys that are in the wrong file or not settings at all.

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

} // namespace

class tst_SettingsRegistry : public QObject
{
    Q_OBJECT

private slots:
    void loadersTakeTheTablesDefaults();
    void documentListsEveryKey();
    void keysInTheWrongFileAreNamed();
};

void tst_SettingsRegistry::loadersTakeTheTablesDefaults()
{
    // Every loader, from a file that is not there.
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"Option.ini"_s);
    TOption option(missing);
    option.Load();
    TSysOption sys(missing);
    sys.Load();
    const TEncoderSettings encoder = TEncoderSettings::Load(TSettingsFiles::OneFile(missing));
    const TServiceSettings service = TServiceSettings::Load(TSettingsFiles::OneFile(missing));
    const TDatabaseSettings database = TDatabaseSettings::Load(missing, dir.path() + u'/');
    const auto number = [](int value) { return QString::number(value); };
    const QHash<QString, QString> loaded = {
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
    QVERIFY(!encoder.WinePrefix.isEmpty());
    QCOMPARE(database.Database, dir.filePath(u"Client.db"_s));
}

void tst_SettingsRegistry::documentListsEveryKey()
{
    QFile guide(qEnvironmentVariable("DOORLOCK_SOURCE_DIR") + u"/docs/settings.md"_s);
    QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guide.fileName()));
    // "| `Section` | `Key` | kind | type | default | written by | meaning |", in table order.
    QStringList documented;
    for (const QByteArray& raw : guide.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(u"| `"_s))
            continue;
        QStringList cells = line.split(u" | "_s);
        if (cells.size() < 7)
            continue;
        for (QString& cell : cells) {
            cell = cell.trimmed();
            if (cell.startsWith(u'`') && cell.endsWith(u'`') && cell.size() >= 2)
                cell = cell.mid(1, cell.size() - 2);
        }
        cells.first().remove(0, 1); // the leading "|"
        cells.first() = cells.first().trimmed().remove(u'`');
        documented << QStringList(cells.mid(0, 6)).join(u" / "_s);
    }
    QStringList table;
    for (const SettingsRegistry::TKey& key : SettingsRegistry::Keys())
        table << QStringList{key.Section.toString(), key.Name.toString(),    KindName(key.Kind),
                             TypeName(key.Type),     key.Default.toString(), key.Writer.toString()}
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

QTEST_GUILESS_MAIN(tst_SettingsRegistry)
#include "tst_settingsregistry.moc"
