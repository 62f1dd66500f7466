/*
 * Checks DecodeRequest, which turns the UTF-8 bytes of a request body into text, and
 * EncodeResponse, which turns response text back into bytes. The decode table fixes which odd byte
 * sequences are tolerated and which ones empty the whole result. The encode table fixes the bytes
 * written, including a trailing zero byte. A last test passes a decoded body back through the
 * encoder and expects the same bytes.
 */
#include "service/RequestDecoder.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class tst_RequestDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void encodesResponse_data();
    void encodesResponse();
    void roundTripsWhatItDecodes();
};

// Each row pairs a body with the text expected from it; an empty expected string means the body is
// refused as a whole, never partly decoded.
void tst_RequestDecoder::decodes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // An empty body gives empty text, the same result a refused body gives.
    QTest::newRow("empty body") << QByteArray() << QString();
    QTest::newRow("ascii") << "<Request type=\"ReadCard\"/>"_ba
                           << u"<Request type=\"ReadCard\"/>"_s;
    QTest::newRow("two-byte") << "caf\xC3\xA9 \xC2\xB0"_ba << u"caf\u00E9 \u00B0"_s;
    QTest::newRow("three-byte chinese") << "\xE5\xBC\xA0\xE4\xB8\x89"_ba << u"张三"_s;
    // The byte order mark is not stripped: it reaches the parser as U+FEFF, which the document
    // parser passes over before the root.
    QTest::newRow("byte order mark kept") << "\xEF\xBB\xBF<a/>"_ba << u"\uFEFF<a/>"_s;
    QTest::newRow("CR LF kept") << "<a/>\r\n"_ba << u"<a/>\r\n"_s;
    QTest::newRow("four-byte emoji") << "x\xF0\x9F\x98\x80y"_ba << u"x\U0001F600y"_s;
    QTest::newRow("four-byte U+20000") << "\xF0\xA0\x80\x80"_ba << u"\U00020000"_s;
    QTest::newRow("four-byte U+10FFFF") << "\xF4\x8F\xBF\xBF"_ba << u"\U0010FFFF"_s;

    // Leniencies peers may rely on: the lead byte only says how many bytes follow.
    QTest::newRow("0x80 lead with one continuation") << "a\x80\x80z"_ba << u"a\0z"_s;
    // A lead byte below 0xC0 is still read as starting a two-byte sequence, and here it gives
    // U+07FF, the largest two-byte value.
    QTest::newRow("0x9F lead with one continuation") << "\x9F\xBF"_ba << u"\u07FF"_s;
    // Overlong two-byte forms are not rejected; the plain letter comes out.
    QTest::newRow("overlong two-byte accepted") << "\xC1\x81"_ba << u"A"_s;
    // An encoded surrogate half comes through as a lone UTF-16 unit instead of failing the body.
    QTest::newRow("lone surrogate accepted") << "\xED\xA0\x80"_ba << QString(QChar(0xD800));
    // Only the low 16 bits of the decoded value survive, so this lead yields a single UTF-16 unit.
    QTest::newRow("0xF8 lead takes two continuations, 16 bits kept")
        << "\xF8\x88\x80"_ba << QString(QChar(0x8200));

    // From here on every row expects empty text: one bad or missing continuation byte discards the
    // whole body, good bytes before it included.
    QTest::newRow("broken continuation") << "ab\xC3\x41"_ba << QString();
    QTest::newRow("broken second continuation") << "\xE5\xBC\x41xyz"_ba << QString();
    QTest::newRow("cut off after lead") << "abc\xC3"_ba << QString();
    QTest::newRow("cut off three-byte") << "abc\xE5\xBC"_ba << QString();
    QTest::newRow("broken four-byte") << "\xF0\x9F\x41\x80 tail"_ba << QString();
    QTest::newRow("cut off four-byte") << "abc\xF0\x9F\x98"_ba << QString();
    // Four-byte values past U+10FFFF are refused, unlike the lenient leads above.
    QTest::newRow("four-byte beyond U+10FFFF") << "\xF4\x90\x80\x80"_ba << QString();
    QTest::newRow("0xF7 lead beyond U+10FFFF") << "\xF7\xBF\xBF\xBF"_ba << QString();
    // Unlike the overlong two-byte form above, an overlong four-byte form is refused.
    QTest::newRow("overlong four-byte") << "\xF0\x8F\xBF\xBF"_ba << QString();
    // One broken sequence inside otherwise well-formed XML still empties the result, so the parser
    // never sees a partly decoded request.
    QTest::newRow("a good request with one broken byte")
        << "<Request type=\"IssueCard\"><Name>\xE5\xBC</Name></Request>"_ba << QString();
}

void tst_RequestDecoder::decodes()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    const QString text = DecodeRequest(body);
    QCOMPARE(text, expected);
    QCOMPARE(text.isEmpty(), expected.isEmpty());
}

// Every expected byte string is the UTF-8 form of the text followed by one zero byte.
void tst_RequestDecoder::encodesResponse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // Even empty text gives that terminating zero byte.
    QTest::newRow("empty") << QString() << QByteArray(1, '\0');
    QTest::newRow("ascii") << u"<DoorResponse/>"_s << "<DoorResponse/>\0"_ba;
    QTest::newRow("chinese") << u"发卡成功"_s
                             << "\xE5\x8F\x91\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F\0"_ba;
    QTest::newRow("two-byte") << u"\u00E9\u07FF"_s << "\xC3\xA9\xDF\xBF\0"_ba;
    QTest::newRow("surrogate pair as four bytes") << u"\U0001F600"_s << "\xF0\x9F\x98\x80\0"_ba;
    // A lone surrogate is written as three bytes, the same bytes the decoder accepts for it above.
    QTest::newRow("lone surrogate as three bytes") << QString(QChar(0xD800)) << "\xED\xA0\x80\0"_ba;
}

void tst_RequestDecoder::encodesResponse()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(EncodeResponse(text), bytes);
}

void tst_RequestDecoder::roundTripsWhatItDecodes()
{
    // The body mixes three-byte, four-byte and two-byte sequences with CR LF, so a round trip must
    // give back every byte, with only the trailing zero added.
    const QByteArray body = "<a>\xE5\xBC\xA0\xF0\xA0\x80\x80\xC3\xA9\r\n</a>"_ba;
    QCOMPARE(EncodeResponse(DecodeRequest(body)), body + QByteArray(1, '\0'));
}

QTEST_GUILESS_MAIN(tst_RequestDecoder)
#include "tst_requestdecoder.moc"
