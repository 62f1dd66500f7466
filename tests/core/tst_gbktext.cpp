#include "core/GbkText.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The conversions behind Option.ini, the log, R_card.txt and the encoder library's texts. The
// same table runs against Qt's converter on Linux and code page 936 on Windows.
class tst_GbkText : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void charactersGbkLacks_data();
    void charactersGbkLacks();
    void emptyText();
};

void tst_GbkText::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ASCII") << u"Room=0101 +-"_s << "Room=0101 +-"_ba;
    QTest::newRow("a guest's name") << u"张三"_s << "\xD5\xC5\xC8\xFD"_ba;
    QTest::newRow("name between ASCII") << u"0101+李四+2"_s << "0101+\xC0\xEE\xCB\xC4+2"_ba;
    // GBK beyond GB2312: a traditional character and the full-width form.
    QTest::newRow("traditional") << u"龍"_s << "\xFD\x88"_ba;
    QTest::newRow("ideographic blank") << u"a\u3000b"_s
                                       << "a\xA1\xA1"
                                          "b"_ba;
}

void tst_GbkText::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(GbkText::Encode(text), std::optional<QByteArray>(bytes));
    QCOMPARE(GbkText::EncodeLossy(text), bytes);
    QCOMPARE(GbkText::Decode(bytes), text);
}

void tst_GbkText::charactersGbkLacks_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("emoji") << u"a\U0001F600b"_s;
    QTest::newRow("Hangul") << u"a한b"_s;
    QTest::newRow("unpaired surrogate") << (u"a"_s + QChar(0xD800) + u"b"_s);
}

void tst_GbkText::charactersGbkLacks()
{
    QFETCH(QString, text);

    // A strict conversion refuses the text; a lossy one puts one '?' for the character, even
    // one made of a surrogate pair, so a log line reads the same on both systems.
    QCOMPARE(GbkText::Encode(text), std::nullopt);
    QCOMPARE(GbkText::EncodeLossy(text), "a?b"_ba);
}

void tst_GbkText::emptyText()
{
    QCOMPARE(GbkText::Encode(QString()), std::optional<QByteArray>(QByteArray()));
    QVERIFY(GbkText::EncodeLossy(QString()).isEmpty());
    QVERIFY(GbkText::Decode(QByteArray()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_GbkText)
#include "tst_gbktext.moc"
