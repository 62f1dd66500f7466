/*
 * Checks a log checker against GBK bytes built from timestamped entries. Each data row gives a log
 * and the counts the checker must report: entries, torn entries, unknown requests and out-of-order
 * stamps. The one request text is registered as known before every check. Two more tests cover a
 * file cut inside a double-byte character and the request kinds of MixedRequests.
 */
#include "LogEntryCheck.h"
#include "MixedRequests.h"

#include <QStringEncoder>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Request =
    u"<DoorRequest type=\"ReadCard\">\r\n    <RequestID>x</RequestID>\n</DoorRequest>\n"_s;

// Check takes bytes, so each test log is encoded here; the Chinese text makes these bytes differ
// from UTF-8.
QByteArray Gbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString Entry(const QString& stamp, const QString& text)
{
    return stamp + u' ' + text + u"\r\n"_s;
}

// Four entries share one stamp, so each whole request adds four to the entry count; the first
// entry carries the known request across its own CR LF lines.
QString WholeRequest(const QString& stamp)
{
    return Entry(stamp, u"收到消息: \r\n"_s + Request) + Entry(stamp, u"执行操作->"_s) +
           Entry(stamp, u"读卡成功，卡号为：2030030712000801"_s) + Entry(stamp, u"完成一次操作"_s);
}

} // namespace

class tst_LogEntryCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void notGbk();
    void mixedRequestsAreDistinct();
};

void tst_LogEntryCheck::check_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("torn");
    QTest::addColumn<int>("unknownRequests");
    QTest::addColumn<int>("outOfOrder");

    const QString a = u"2030-03-05 14:00:01"_s;
    const QString b = u"2030-03-05 14:00:02"_s;
    // Two whole requests give the 8 entries of the second row; the rows after it cut or reorder
    // this text.
    const QString whole = WholeRequest(a) + WholeRequest(b);
    QTest::newRow("empty log") << QString() << 0 << 0 << 0 << 0;
    QTest::newRow("whole entries, CR LF inside the request") << whole << 8 << 0 << 0 << 0;
    // The last index of stamp b is the fourth entry of the second request, so cutting there drops
    // that entry whole and leaves 7.
    QTest::newRow("last entry missing, the one before whole")
        << whole.left(whole.lastIndexOf(b)) << 7 << 0 << 0 << 0;
    // chopped(5) drops the CR LF and the three last characters of the final entry, which still
    // counts as an entry but a torn one.
    QTest::newRow("last entry cut before its CR LF") << whole.chopped(5) << 8 << 1 << 0 << 0;
    // A request cut short and the next entry run on after it: the request is not one sent.
    const QString cutRequest = Entry(a, u"收到消息: \r\n"_s + Request.left(20)) + WholeRequest(b);
    // The cut entry and the four of the whole request give 5 entries.
    QTest::newRow("request cut short") << cutRequest << 5 << 0 << 1 << 0;
    QTest::newRow("stamp in the middle of a line")
        << Entry(a, u"执行操作->"_s + b + u" 完成一次操作"_s) << 1 << 1 << 0 << 0;
    QTest::newRow("two one-line entries run together")
        << Entry(a, u"执行操作->\r\n完成一次操作"_s) << 1 << 1 << 0 << 0;
    // The leading fragment has no stamp and counts as one torn entry on top of the four whole
    // ones.
    QTest::newRow("log starting inside an entry")
        << u"作->\r\n"_s + WholeRequest(a) << 5 << 1 << 0 << 0;
    // All four entries of stamp a follow those of b, yet the expected count is 1.
    QTest::newRow("stamps out of order") << WholeRequest(b) + WholeRequest(a) << 8 << 0 << 0 << 1;
}

void tst_LogEntryCheck::check()
{
    QFETCH(QString, log);
    TLogEntryCheck checker;
    // Only this text is known, so any other request text, such as a cut one, counts as unknown.
    checker.AddKnownRequest(Request);
    const TLogCheckResult result = checker.Check(Gbk(log));
    QTEST(int(result.Entries), "entries");
    QTEST(int(result.Torn), "torn");
    QTEST(int(result.UnknownRequests), "unknownRequests");
    QTEST(int(result.OutOfOrder), "outOfOrder");
    // Gbk yields complete characters, so no row may set the encoding flag.
    QVERIFY(!result.BadEncoding);
}

void tst_LogEntryCheck::notGbk()
{
    TLogEntryCheck checker;
    // A lead byte of a double-byte character with no trail byte: the file was cut in a character.
    const QByteArray bytes = Gbk(Entry(u"2030-03-05 14:00:01"_s, u"完成一次操作"_s)) + "\xD5";
    const TLogCheckResult result = checker.Check(bytes);
    QVERIFY(result.BadEncoding);
    QVERIFY(!result.Whole());
}

void tst_LogEntryCheck::mixedRequestsAreDistinct()
{
    // The log check tells requests apart by their text: every kind's texts must differ.
    QSet<std::string> seen;
    int total = 0;
    // Kinds(4) is built once for counting and again below for ApplyMix, so this loop sees the
    // kinds before any mix.
    for (const auto& kind : MixedRequests::Kinds(4)) {
        for (const std::string& text : kind.Texts) {
            seen.insert(text);
            ++total;
        }
    }
    // A repeated text would leave the set smaller than the number of texts.
    QCOMPARE(seen.size(), total);
    auto kinds = MixedRequests::Kinds(4);
    // After this mix, index 0 has share 3 and index 2 has share 0; a name the mix does not know
    // throws invalid_argument.
    MixedRequests::ApplyMix(kinds, "new=3,bad=1");
    QCOMPARE(kinds[0].Share, 3);
    QCOMPARE(kinds[2].Share, 0);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, MixedRequests::ApplyMix(kinds, "old=1"));
}

QTEST_GUILESS_MAIN(tst_LogEntryCheck)
#include "tst_logentrycheck.moc"
