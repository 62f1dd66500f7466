// Reading [Service] AllowedHosts and checking callers against it.

#include "service/AllowedHosts.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The single log line expected for an entry that cannot be read as an address or range.
QStringList unreadable(const QString& entry)
{
    return {u"[Service] AllowedHosts 中无法识别的地址: "_s + entry};
}

// The single log line expected for an entry that was read but refused. The reason is in full-width
// parentheses.
QStringList refused(const QString& entry, const QString& reason)
{
    return {u"[Service] AllowedHosts 中拒绝使用的条目: "_s + entry + u"（"_s + reason + u"）"_s};
}

} // namespace

// Table-driven. Each row gives the list, one caller, whether it gets in, and the log lines
// expected for the entries not taken.
class tst_AllowedHosts : public QObject
{
    Q_OBJECT

private slots:
    void allows_data();
    void allows();
};

void tst_AllowedHosts::allows_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("allowed");
    // The start-up log lines for the entries that were not taken.
    QTest::addColumn<QStringList>("logged");

    // A null list means the setting is absent, and every caller gets in. Compare the blank rows
    // below.
    QTest::newRow("missing: everyone") << QString() << u"203.0.113.9"_s << true << QStringList();
    // Something was written, but no address: a list that lets nobody in, not an empty one.
    QTest::newRow("blanks and commas: nobody")
        << u" , ,"_s << u"2001:db8::1"_s << false << QStringList();
    QTest::newRow("a comma: nobody") << u","_s << u"127.0.0.1"_s << false << QStringList();
    QTest::newRow("one address") << u"192.168.10.5"_s << u"192.168.10.5"_s << true << QStringList();
    QTest::newRow("another address")
        << u"192.168.10.5"_s << u"192.168.10.6"_s << false << QStringList();
    QTest::newRow("range, blanks around entries")
        << u" 127.0.0.1 ,  10.20.0.0/16 "_s << u"10.20.255.1"_s << true << QStringList();
    QTest::newRow("just outside the range")
        << u"10.20.0.0/16"_s << u"10.21.0.1"_s << false << QStringList();
    // A caller in ::ffff:a.b.c.d form is matched as its IPv4 address.
    QTest::newRow("IPv4 caller in IPv6 form")
        << u"10.20.0.0/16"_s << u"::ffff:10.20.3.4"_s << true << QStringList();
    QTest::newRow("IPv6 address") << u"::1"_s << u"::1"_s << true << QStringList();
    QTest::newRow("IPv6 range") << u"fd00:1::/32"_s << u"fd00:1:0:9::2"_s << true << QStringList();
    // All IPv4 addresses still admit no IPv6 caller.
    QTest::newRow("IPv4 list, IPv6 caller")
        << u"0.0.0.0/0"_s << u"2001:db8::1"_s << false << QStringList();
    // The only entry is dropped, but something was written, so nobody gets in.
    QTest::newRow("unreadable entry lets nobody in")
        << u"frontdesk-pc"_s << u"10.0.0.1"_s << false << unreadable(u"frontdesk-pc"_s);
    QTest::newRow("prefix too long")
        << u"10.0.0.0/33, 10.0.0.1"_s << u"10.0.0.1"_s << true << unreadable(u"10.0.0.0/33"_s);
    QTest::newRow("address out of range")
        << u"192.168.1.256"_s << u"192.168.1.1"_s << false << unreadable(u"192.168.1.256"_s);

    // Entries that Qt would read as something wider or other than what was written.
    const QString everyAddress = u"前缀 /0 让所有地址通过；确需如此请写 0.0.0.0/0 或 ::/0"_s;
    // Refused rather than widened to every address. With no other entry, nobody gets in.
    QTest::newRow("host with prefix 0 lets nobody in")
        << u"192.168.1.5/0"_s << u"203.0.113.9"_s << false
        << refused(u"192.168.1.5/0"_s, everyAddress);
    // ::ffff:0:0/96 covers every IPv4-mapped address, so it counts as an all-addresses form and is
    // refused like the other two.
    QTest::newRow("prefix 0 spelled otherwise")
        << u"::0/0, 0.0.0.0/0.0.0.0, ::ffff:0:0/96"_s << u"203.0.113.9"_s << false
        << (refused(u"::0/0"_s, everyAddress) + refused(u"0.0.0.0/0.0.0.0"_s, everyAddress) +
            refused(u"::ffff:0:0/96"_s, everyAddress));
    QTest::newRow("explicit everyone, IPv4 and IPv6")
        << u"0.0.0.0/0, ::/0"_s << u"2001:db8::1"_s << true << QStringList();
    QTest::newRow("host bits beyond the prefix")
        << u"192.168.1.5/24, 10.0.0.1"_s << u"192.168.1.77"_s << false
        << refused(u"192.168.1.5/24"_s, u"前缀之外的位不为零；网段应写作 192.168.1.0/24"_s);
    QTest::newRow("host bits beyond an IPv6 prefix")
        << u"fd00:1::5/32"_s << u"fd00:1::9"_s << false
        << refused(u"fd00:1::5/32"_s, u"前缀之外的位不为零；网段应写作 fd00:1::/32"_s);
    const QString leadingZero = u"IPv4 地址的数不能以 0 开头（会被读作八进制）"_s;
    // 010 read as octal would be 8. This row and the next show that neither the octal reading (.8)
    // nor the decimal reading (.10) gets in.
    QTest::newRow("leading zero, address (octal .8)")
        << u"192.168.1.010"_s << u"192.168.1.8"_s << false
        << refused(u"192.168.1.010"_s, leadingZero);
    QTest::newRow("leading zero, range (decimal .10)")
        << u"192.168.1.010/32"_s << u"192.168.1.10"_s << false
        << refused(u"192.168.1.010/32"_s, leadingZero);
    QTest::newRow("leading zero in a netmask")
        << u"10.0.0.0/255.000.0.0"_s << u"10.1.2.3"_s << false
        << refused(u"10.0.0.0/255.000.0.0"_s, leadingZero);
    QTest::newRow("netmask form") << u"10.0.0.0/255.0.0.0"_s << u"10.1.2.3"_s << true
                                  << QStringList();
    QTest::newRow("zero parts are plain zeros")
        << u"10.0.0.0/8"_s << u"10.0.0.0"_s << true << QStringList();
    const QString fourNumbers = u"IPv4 地址须写成四个十进制数"_s;
    QTest::newRow("short, hexadecimal and integer IPv4 forms")
        << u"10.1, 0x0a.0.0.1, 167772161, 10.20/16"_s << u"10.0.0.1"_s << false
        << (refused(u"10.1"_s, fourNumbers) + refused(u"0x0a.0.0.1"_s, fourNumbers) +
            refused(u"167772161"_s, fourNumbers) + refused(u"10.20/16"_s, fourNumbers));

    // An IPv4-mapped entry is its IPv4 address, whichever form the caller comes in.
    QTest::newRow("mapped entry, IPv4 caller")
        << u"::ffff:10.0.0.5"_s << u"10.0.0.5"_s << true << QStringList();
    QTest::newRow("mapped entry, mapped caller")
        << u"::ffff:10.0.0.5"_s << u"::ffff:10.0.0.5"_s << true << QStringList();
    QTest::newRow("mapped entry, another caller")
        << u"::ffff:10.0.0.5"_s << u"10.0.0.6"_s << false << QStringList();
    QTest::newRow("mapped range") << u"::ffff:10.20.0.0/112"_s << u"10.20.9.9"_s << true
                                  << QStringList();
    QTest::newRow("mapped range, just outside")
        << u"::ffff:10.20.0.0/112"_s << u"10.21.0.1"_s << false << QStringList();
}

void tst_AllowedHosts::allows()
{
    QFETCH(QString, list);
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    QFETCH(QStringList, logged);

    const TAllowedHosts hosts = TAllowedHosts::Parse(list);
    QCOMPARE(hosts.Allows(QHostAddress(peer)), allowed);
    QCOMPARE(hosts.RejectionLines(), logged);
    // The list of rejected entries and the log lines must agree in count.
    QCOMPARE(qsizetype(hosts.Rejected().size()), logged.size());
}

QTEST_GUILESS_MAIN(tst_AllowedHosts)
#include "tst_allowedhosts.moc"
