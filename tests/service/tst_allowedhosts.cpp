// Reading [Service] AllowedHosts and checking callers against it.

#include "service/AllowedHosts.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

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
    QTest::addColumn<QStringList>("rejected");

    QTest::newRow("missing: everyone") << QString() << u"203.0.113.9"_s << true << QStringList();
    QTest::newRow("blanks and commas: everyone")
        << u" , ,"_s << u"2001:db8::1"_s << true << QStringList();
    QTest::newRow("one address") << u"192.168.10.5"_s << u"192.168.10.5"_s << true << QStringList();
    QTest::newRow("another address")
        << u"192.168.10.5"_s << u"192.168.10.6"_s << false << QStringList();
    QTest::newRow("range, blanks around entries")
        << u" 127.0.0.1 ,  10.20.0.0/16 "_s << u"10.20.255.1"_s << true << QStringList();
    QTest::newRow("just outside the range")
        << u"10.20.0.0/16"_s << u"10.21.0.1"_s << false << QStringList();
    QTest::newRow("IPv4 caller in IPv6 form")
        << u"10.20.0.0/16"_s << u"::ffff:10.20.3.4"_s << true << QStringList();
    QTest::newRow("IPv6 address") << u"::1"_s << u"::1"_s << true << QStringList();
    QTest::newRow("IPv6 range") << u"fd00:1::/32"_s << u"fd00:1:0:9::2"_s << true << QStringList();
    QTest::newRow("IPv4 list, IPv6 caller")
        << u"0.0.0.0/0"_s << u"2001:db8::1"_s << false << QStringList();
    QTest::newRow("unreadable entry lets nobody in")
        << u"frontdesk-pc"_s << u"10.0.0.1"_s << false << QStringList{u"frontdesk-pc"_s};
    QTest::newRow("prefix too long")
        << u"10.0.0.0/33, 10.0.0.1"_s << u"10.0.0.1"_s << true << QStringList{u"10.0.0.0/33"_s};
    QTest::newRow("address out of range")
        << u"192.168.1.256"_s << u"192.168.1.1"_s << false << QStringList{u"192.168.1.256"_s};
}

void tst_AllowedHosts::allows()
{
    QFETCH(QString, list);
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    QFETCH(QStringList, rejected);

    const TAllowedHosts hosts = TAllowedHosts::Parse(list);
    QCOMPARE(hosts.Allows(QHostAddress(peer)), allowed);
    QCOMPARE(hosts.Rejected(), rejected);
}

QTEST_GUILESS_MAIN(tst_AllowedHosts)
#include "tst_allowedhosts.moc"
