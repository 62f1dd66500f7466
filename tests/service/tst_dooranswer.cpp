// The answer half of the wire protocol: the exact text the interface sends, and the reader
// that clients such as doorlock-send use on it.

#include "core/DoorlockError.h"
#include "service/DoorAnswer.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds an answer's wire text with an empty RequestID, so each unreadable row below starts from
// text the writer itself produced and differs from it by the one flaw the row names.
QString Answer(const QString& code, const QString& message, const QString& cardNo)
{
    return TDoorAnswer{{}, code, message, cardNo}.Text();
}

// The four fields in their order on the wire: RequestID, ResultCode, ResultMessage, CardNo.
QStringList Fields(const TDoorAnswer& answer)
{
    return {answer.RequestID, answer.ResultCode, answer.ResultMessage, answer.CardNo};
}

// The inverse of Fields. The list must hold at least four entries because at() does no bounds
// check, and any entries past the fourth are ignored.
TDoorAnswer Of(const QStringList& fields)
{
    return {fields.at(0), fields.at(1), fields.at(2), fields.at(3)};
}

} // namespace

// Pins both directions of the answer format. Text must give byte-exact output, while Parse must
// accept any layout of the same element and must throw DoorlockError on malformed or ambiguous
// input.
class tst_DoorAnswer : public QObject
{
    Q_OBJECT

private slots:
    // Written out in full: hotel systems may match the answer as text, so not a byte may change.
    void text_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("card issued")
            << QStringList{QString(), u"200"_s, u"发卡成功"_s, u"2024030712000808"_s}
            << "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
               "发卡成功</ResultMessage><CardNo>2024030712000808</CardNo></DoorResponse>"_ba;
        QTest::newRow("card not erased, trailing blank kept")
            << QStringList{QString(), u"500"_s, u"注销卡失败 "_s, u"0"_s}
            << "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>"
               "注销卡失败 </ResultMessage><CardNo>0</CardNo></DoorResponse>"_ba;
        // The expected bytes carry the ampersand and the <ok> tag literally, so this text is
        // checked only as output and is never fed back to Parse.
        QTest::newRow("values put in unescaped")
            << QStringList{u"A&B"_s, u"200"_s, u"<ok>"_s, u"-1"_s}
            << "<DoorResponse><RequestID>A&B</RequestID><ResultCode>200</ResultCode><ResultMessage>"
               "<ok></ResultMessage><CardNo>-1</CardNo></DoorResponse>"_ba;
    }

    void text()
    {
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, bytes);

        // The comparison is done on the UTF-8 bytes rather than on QString, so a change in how the
        // Chinese messages are encoded also fails.
        QCOMPARE(Of(fields).Text().toUtf8(), bytes);
    }

    void parseAnswer_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("succeeded");

        // What the interface writes reads back as the same fields.
        const auto written = [](const char* name, const QStringList& fields, bool succeeded) {
            // Each row's bytes come from Text itself, so these rows check that Parse gives back
            // exactly the fields Text was given, including blanks and the card-number limits.
            QTest::newRow(name) << Of(fields).Text().toUtf8() << fields << succeeded;
        };
        written("card issued", {{}, u"200"_s, u"发卡成功"_s, u"2024030712300101"_s}, true);
        written("card not issued", {{}, u"500"_s, u"发卡失败"_s, u"0"_s}, false);
        // The lowest signed 64-bit value reads back. One past the highest is refused in
        // unreadableAnswer.
        written("negative card number", {{}, u"200"_s, u"读卡成功"_s, u"-9223372036854775808"_s},
                true);
        written("trailing blank of the message kept", {{}, u"200"_s, u"注销卡成功 "_s, u"0"_s},
                true);
        // Only code 200 counts as success. 404 is read without error, but Succeeded is false.
        written("unknown code is no success", {{}, u"404"_s, u"?"_s, u"0"_s}, false);
        // Parse ignores the XML declaration, the whitespace between elements, the order of the
        // four children and an unknown child, as long as each known field appears once.
        QTest::newRow("laid out with a declaration")
            << QByteArray("<?xml version=\"1.0\"?>\n<DoorResponse>\n <CardNo>5</CardNo>\n "
                          "<ResultMessage>ok</ResultMessage>\n <ResultCode>200</ResultCode>\n "
                          "<RequestID>x</RequestID>\n <Extra><a/></Extra>\n</DoorResponse>\n")
            << QStringList{u"x"_s, u"200"_s, u"ok"_s, u"5"_s} << true;
    }

    void parseAnswer()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, fields);
        QFETCH(bool, succeeded);

        const TDoorAnswer answer = TDoorAnswer::Parse(bytes);
        QCOMPARE(Fields(answer), fields);
        QCOMPARE(answer.Succeeded(), succeeded);
    }

    void unreadableAnswer_data()
    {
        QTest::addColumn<QByteArray>("bytes");

        // Every row must make Parse throw DoorlockError. Returning partly filled fields fails the
        // test.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain text") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n");
        QTest::newRow("another root")
            << QByteArray("<DoorRequest><ResultCode>200</ResultCode></DoorRequest>");
        // chopped(5) cuts into the closing root tag, so the document never ends.
        QTest::newRow("cut off") << Answer(u"200"_s, u"ok"_s, u"1"_s).toUtf8().chopped(5);
        QTest::newRow("missing CardNo")
            << QByteArray("<DoorResponse><RequestID/><ResultCode>200</ResultCode>"
                          "<ResultMessage>ok</ResultMessage></DoorResponse>");
        // A repeated field is refused rather than resolved by taking its first or last value.
        QTest::newRow("field given twice")
            << QByteArray("<DoorResponse><RequestID/><ResultCode>200</ResultCode><ResultCode>500"
                          "</ResultCode><ResultMessage/><CardNo>0</CardNo></DoorResponse>");
        QTest::newRow("card number not a number") << Answer(u"200"_s, u"ok"_s, u"12a"_s).toUtf8();
        QTest::newRow("card number beyond 64 bits")
            << Answer(u"200"_s, u"ok"_s, u"9223372036854775808"_s).toUtf8();
        // CardNo must be bare digits with an optional minus sign. A leading blank here is refused,
        // although a trailing blank in the message is kept.
        QTest::newRow("card number with blanks") << Answer(u"200"_s, u"ok"_s, u" 1"_s).toUtf8();
        // A child element inside a field is refused rather than flattened into its text.
        QTest::newRow("markup inside a field") << Answer(u"200"_s, u"<b>ok</b>"_s, u"1"_s).toUtf8();
        // toLatin1 turns the character into the single byte 0xFF, which is not valid UTF-8.
        QTest::newRow("not UTF-8") << Answer(u"500"_s, u"\xFF"_s, u"0"_s).toLatin1();
        // Anything after the closing root tag makes the whole answer unreadable.
        QTest::newRow("junk after the root") << Answer(u"200"_s, u"ok"_s, u"1"_s).toUtf8() + "<x>";
    }

    void unreadableAnswer()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DoorlockError, TDoorAnswer::Parse(bytes));
    }

    void describeShowsTheEndsOfTexts()
    {
        const TDoorAnswer answer =
            TDoorAnswer::Parse(Answer(u"200"_s, u"注销卡成功 "_s, u"0"_s).toUtf8());
        // Describe quotes the two free texts, so the empty RequestID and the message's trailing
        // blank stay visible. The code and the card number are shown bare.
        QCOMPARE(answer.Describe(),
                 u"RequestID: \"\"\nResultCode: 200\nResultMessage: \"注销卡成功 \"\n"
                 u"CardNo: 0\n"_s);
    }
};

QTEST_GUILESS_MAIN(tst_DoorAnswer)
#include "tst_dooranswer.moc"
