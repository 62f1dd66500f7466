// The encoder simulator through its three C functions, in a fresh working directory per test.

#include "doorlock/CardWR.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// The library uses these names relative to the working directory, which init makes a fresh
// temporary folder, so each test starts with none of them.
const QString CardFile = u"EncoderCard.txt"_s;
const QString ReadFile = u"R_card.txt"_s;
const QString JournalFile = u"CardWR.journal"_s;
const QString SettingsFile = u"VeltraQuillon.ini"_s;

// The journal's lines without their CR LF; a line that lacks the CR shows it.
QList<QByteArray> JournalLines()
{
    QFile file(JournalFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A journal ending in LF leaves an empty last piece, removed next; a missing journal gives an
    // empty list, which tests compare directly.
    QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.constLast().isEmpty())
        lines.removeLast();
    // Marking a CR-less line keeps it from matching any expected line, so every comparison also
    // checks the line ending.
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        else
            line += "<no CR>";
    }
    return lines;
}

// W_Card with the arguments the program sends, any of which a row may replace.
struct WriteArgs
{
    // The defaults make a write that the tests expect to give 1 on port 3 and then read back as
    // 0101+1+2024-03-05 14:07:00.
    const char* port = "3";
    const char* room = "0101";
    const char* zeros = "000000000000";
    const char* stamp = "202403051407";
    const char* a5 = "1";
    const char* a6 = "1";
    const char* a7 = "0";
    const char* code = "7319";
    const char* kind = "1";

    // The pointers go through unchanged, so a row can pass nullptr or the buffer of a string,
    // which must outlive the call.
    int call() const { return W_Card(port, room, zeros, stamp, a5, a6, a7, code, kind); }
};

} // namespace

class tst_CardWR : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeReadBackAndErase();
    void roomBytesAreStoredAsTheyCome();
    void emptyRoomIsAccepted();
    void portText_data();
    void portText();
    void portsKey_data();
    void portsKey();
    void malformedWrite_data();
    void malformedWrite();
    void nullPortIsMalformed();
    void noCardOnTheEncoder();
    void blankCard_data();
    void blankCard();
    void eraseOfBlankCardSucceeds();
    void handWrittenCardIsReportedAsItStands();
    void resultOverrideChangesNothing_data();
    void resultOverrideChangesNothing();
    void cardLineOverride_data();
    void cardLineOverride();
    void settingsRules_data();
    void settingsRules();
    void delayDoesNotChangeResults();
    void unwritableFilesGiveZero_data();
    void unwritableFilesGiveZero();
    void plantedNamesAreNotUsed_data();
    void plantedNamesAreNotUsed();
    void journalEscapesSeparators();
    void concurrentCallsAreServedOneByOne();

private:
    // W_Card, R_Card and L_Card on the port, each giving expected; a port where no encoder
    // answers leaves the card and R_card.txt alone.
    void CallEachOnPort(const QByteArray& port, int expected);
    // Created by init and destroyed by cleanup only after the old directory is current again, so
    // the folder is not removed while in use.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

void tst_CardWR::init()
{
    // Saved before switching so that cleanup can return there.
    m_oldDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // From here every relative name in the library and in the helpers resolves inside this empty
    // folder.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void tst_CardWR::cleanup()
{
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void tst_CardWR::writeReadBackAndErase()
{
    QCOMPARE(WriteArgs{}.call(), 1);
    // Stamp 202403051407 is stored as 2024-03-05 14:07:00, joined to room and kind by plus signs
    // and ended by CR LF.
    QCOMPARE(Contents(CardFile), "0101+1+2024-03-05 14:07:00\r\n"_ba);

    // A successful read copies the card's line into R_card.txt.
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(Contents(ReadFile), "0101+1+2024-03-05 14:07:00\r\n"_ba);

    WriteArgs copy;
    copy.room = "0815";
    copy.stamp = "203112312359";
    copy.kind = "0";
    copy.port = "10";
    QCOMPARE(copy.call(), 1);
    QCOMPARE(R_Card("10"), 1);
    QCOMPARE(Contents(ReadFile), "0815+0+2031-12-31 23:59:00\r\n"_ba);

    // The erase uses port 1, a different valid port from the write. It leaves an empty card file,
    // after which a read gives -3 and R_card.txt keeps the last successful read.
    QCOMPARE(L_Card("1"), 1);
    QCOMPARE(Contents(CardFile), QByteArray());
    QCOMPARE(R_Card("1"), -3);
    QCOMPARE(Contents(ReadFile), "0815+0+2031-12-31 23:59:00\r\n"_ba);

    // Each call appends one line: the function name, its arguments in order, then its result, all
    // separated by bars.
    QCOMPARE(JournalLines(), (QList<QByteArray>{
                                 "W_Card|3|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba,
                                 "R_Card|3|1"_ba,
                                 "W_Card|10|0815|000000000000|203112312359|1|1|0|7319|0|1"_ba,
                                 "R_Card|10|1"_ba,
                                 "L_Card|1|1"_ba,
                                 "R_Card|1|-3"_ba,
                             }));
    // The raw bytes are checked as well: the journal ends in CR LF.
    QVERIFY(Contents(JournalFile).endsWith("R_Card|1|-3\r\n"));
}

void tst_CardWR::roomBytesAreStoredAsTheyCome()
{
    // "房101" in GBK: the library is byte-transparent.
    WriteArgs args;
    args.room = "\xB7\xBF"
                "101";
    QCOMPARE(args.call(), 1);
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(Contents(ReadFile), "\xB7\xBF"
                                 "101+1+2024-03-05 14:07:00\r\n"_ba);
}

void tst_CardWR::emptyRoomIsAccepted()
{
    WriteArgs args;
    // With an empty room, the stored line begins with the plus sign.
    args.room = "";
    QCOMPARE(args.call(), 1);
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(Contents(ReadFile), "+1+2024-03-05 14:07:00\r\n"_ba);
}

void tst_CardWR::portText_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<int>("expected");

    // Only the plain decimal texts 1 to 10 are accepted. The values 0 and 11, leading zeros,
    // blanks, signs and prefixes all give -1.
    QTest::newRow("1") << "1"_ba << 1;
    QTest::newRow("9") << "9"_ba << 1;
    QTest::newRow("10") << "10"_ba << 1;
    QTest::newRow("0") << "0"_ba << -1;
    QTest::newRow("11") << "11"_ba << -1;
    QTest::newRow("abc") << "abc"_ba << -1;
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("leading zero") << "03"_ba << -1;
    QTest::newRow("leading blank") << " 3"_ba << -1;
    QTest::newRow("sign") << "+3"_ba << -1;
    QTest::newRow("negative") << "-1"_ba << -1;
    QTest::newRow("COM3") << "COM3"_ba << -1;
}

void tst_CardWR::CallEachOnPort(const QByteArray& port, int expected)
{
    // The QByteArray of the caller keeps the buffer alive through all three calls.
    WriteArgs args;
    args.port = port.constData();
    QCOMPARE(args.call(), expected);
    QCOMPARE(R_Card(port.constData()), expected);
    QCOMPARE(L_Card(port.constData()), expected);
    // On failure the test expects neither file to exist, which it compares as the text <missing>.
    if (expected != 1) {
        QCOMPARE(Contents(CardFile), "<missing>"_ba);
        QCOMPARE(Contents(ReadFile), "<missing>"_ba);
    }
}

void tst_CardWR::portText()
{
    QFETCH(QByteArray, port);
    QFETCH(int, expected);

    CallEachOnPort(port, expected);
    // A failed QCOMPARE in the helper returns only from the helper, so the failure is checked here
    // before the journal is read.
    if (QTest::currentTestFailed())
        return;
    // For the row "03" with -1, tail is |03|-1.
    const QByteArray tail = "|" + port + "|" + QByteArray::number(expected);
    const QList<QByteArray> lines = JournalLines();
    QCOMPARE(lines.size(), 3);
    // The write line ends with the default kind 1 followed by the result, so only that ending is
    // checked.
    QVERIFY(lines[0].endsWith(QByteArray("|1|" + QByteArray::number(expected))));
    QCOMPARE(lines[1], "R_Card" + tail);
    QCOMPARE(lines[2], "L_Card" + tail);
}

void tst_CardWR::portsKey_data()
{
    QTest::addColumn<QByteArray>("ports"); // the value of Ports=
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<int>("expected");

    // Ports= limits which valid port texts are served. Blanks around items and surrounding quotes
    // are dropped.
    QTest::newRow("listed") << "3"_ba
                            << "3"_ba << 1;
    QTest::newRow("not listed") << "3"_ba
                                << "4"_ba << -1;
    QTest::newRow("several, blanks around") << " 1, 3 ,10 "_ba
                                            << "10"_ba << 1;
    QTest::newRow("several, not listed") << "1,3,10"_ba
                                         << "2"_ba << -1;
    QTest::newRow("listed but not a port text") << "3"_ba
                                                << "03"_ba << -1;
    // An item that is not a number makes the whole list be ignored: port 4 passes although only 3
    // is listed.
    QTest::newRow("an item not a number: ignored") << "3,x"_ba
                                                   << "4"_ba << 1;
    // An empty Ports= value likewise leaves every valid port allowed.
    QTest::newRow("empty: ignored") << QByteArray("") << "4"_ba << 1;
    QTest::newRow("quoted") << "\"5\""_ba
                            << "5"_ba << 1;
}

void tst_CardWR::portsKey()
{
    QFETCH(QByteArray, ports);
    QFETCH(QByteArray, port);
    QFETCH(int, expected);

    // CallEachOnPort then expects the write, the read and the erase to share one result.
    Put(SettingsFile, "[Encoder]\r\nPorts=" + ports + "\r\n");
    CallEachOnPort(port, expected);
    if (QTest::currentTestFailed())
        return;
    // Refused ports are journaled too, so there are three lines either way.
    QCOMPARE(JournalLines().size(), 3);
}

void tst_CardWR::malformedWrite_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<int>("expected");

    const auto row = [](const char* name, const char* field, const char* value, int expected) {
        QTest::newRow(name) << QByteArray(field) << QByteArray(value) << false << expected;
    };
    // The plus sign, CR and LF are separators of the stored card line and are refused with 0.
    // Blanks and letters are stored as given.
    row("room with plus", "room", "01+01", 0);
    row("room with LF", "room", "01\n01", 0);
    row("room with CR", "room", "0101\r", 0);
    row("room with blank", "room", "01 01", 1);
    row("room with letters", "room", "01A", 1);
    row("stamp of 11 digits", "stamp", "20240305140", 0);
    row("stamp of 13 digits", "stamp", "2024030514070", 0);
    row("stamp with letter", "stamp", "2024O3051407", 0);
    row("stamp with separators", "stamp", "2024-03-05 1", 0);
    row("stamp empty", "stamp", "", 0);
    // Years 0001 to 9999 are accepted, and the day is checked against its month and leap year.
    // 1900 is not a leap year and 2000 is.
    row("year 0000", "stamp", "000001011200", 0);
    row("year 0001", "stamp", "000101010000", 1);
    row("year 9999", "stamp", "999912312359", 1);
    row("month 00", "stamp", "202400051407", 0);
    row("month 13", "stamp", "202413051407", 0);
    row("day 00", "stamp", "202403001407", 0);
    row("day 32", "stamp", "202401321407", 0);
    row("April 31", "stamp", "202404311407", 0);
    row("Feb 29 of leap 2024", "stamp", "202402291407", 1);
    row("Feb 29 of 2023", "stamp", "202302291407", 0);
    row("Feb 29 of 1900", "stamp", "190002291407", 0);
    row("Feb 29 of 2000", "stamp", "200002291407", 1);
    row("Feb 30 of 2024", "stamp", "202402301407", 0);
    // Hours run 00 to 23 and minutes 00 to 59.
    row("hour 24", "stamp", "202403052400", 0);
    row("minute 60", "stamp", "202403051460", 0);
    row("midnight", "stamp", "202403050000", 1);
    // The kind must be exactly the one character 0 or 1.
    row("kind 2", "kind", "2", 0);
    row("kind empty", "kind", "", 0);
    row("kind 00", "kind", "00", 0);
    row("kind 0", "kind", "0", 1);
    row("other arguments are free", "zeros", "x", 1);
    // A null in any checked argument gives 0, and the journal writes it as a backslash followed by
    // N.
    QTest::newRow("null room") << "room"_ba << QByteArray() << true << 0;
    QTest::newRow("null stamp") << "stamp"_ba << QByteArray() << true << 0;
    QTest::newRow("null zeros") << "zeros"_ba << QByteArray() << true << 0;
    QTest::newRow("null code") << "code"_ba << QByteArray() << true << 0;
    QTest::newRow("null port") << "port"_ba << QByteArray() << true << 0;
    QTest::newRow("null kind") << "kind"_ba << QByteArray() << true << 0;
}

void tst_CardWR::malformedWrite()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, value);
    QFETCH(bool, isNull);
    QFETCH(int, expected);

    // A card already on the encoder must survive a refused write.
    QCOMPARE(WriteArgs{}.call(), 1);
    const QByteArray before = Contents(CardFile);

    WriteArgs args;
    // nullptr stands for a missing argument. Otherwise the buffer of value lives until the test
    // ends.
    const char* text = isNull ? nullptr : value.constData();
    if (field == "room")
        args.room = text;
    else if (field == "stamp")
        args.stamp = text;
    else if (field == "kind")
        args.kind = text;
    else if (field == "zeros")
        args.zeros = text;
    else if (field == "code")
        args.code = text;
    else if (field == "port")
        args.port = text;
    QCOMPARE(args.call(), expected);
    // Only a refused write must leave the card as it was, since an accepted one replaces it.
    if (expected != 1)
        QCOMPARE(Contents(CardFile), before);
    // The result is the last field of the journal line, so refused calls are journaled too.
    QVERIFY(JournalLines().constLast().endsWith(QByteArray("|" + QByteArray::number(expected))));
    if (isNull)
        QVERIFY(JournalLines().constLast().contains("|\\N|"));
}

void tst_CardWR::nullPortIsMalformed()
{
    // A null port gives 0, unlike a bad port text, which gives -1.
    QCOMPARE(R_Card(nullptr), 0);
    QCOMPARE(L_Card(nullptr), 0);
    QCOMPARE(JournalLines(), (QList<QByteArray>{"R_Card|\\N|0"_ba, "L_Card|\\N|0"_ba}));
}

void tst_CardWR::noCardOnTheEncoder()
{
    QCOMPARE(WriteArgs{}.call(), 1);
    QCOMPARE(R_Card("3"), 1);
    const QByteArray card = Contents(CardFile);
    const QByteArray read = Contents(ReadFile);

    // CardPresent=0 makes each call give -2 and write neither file.
    Put(SettingsFile, "[Encoder]\r\nCardPresent=0\r\n");
    WriteArgs other;
    other.room = "0202";
    QCOMPARE(other.call(), -2);
    QCOMPARE(R_Card("3"), -2);
    QCOMPARE(L_Card("3"), -2);
    QCOMPARE(Contents(CardFile), card);
    QCOMPARE(Contents(ReadFile), read);

    // The port is checked before the slot.
    QCOMPARE(R_Card("0"), -1);

    // Settings are read at every call: the card is back.
    QVERIFY(QFile::remove(SettingsFile));
    // The card written before CardPresent=0 is read back unchanged.
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(Contents(ReadFile), "0101+1+2024-03-05 14:07:00\r\n"_ba);
}

void tst_CardWR::blankCard_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<bool>("present");

    // Each case counts as a blank card: no file, an empty file, and a first line that is empty
    // even with data after it.
    QTest::newRow("no card file") << QByteArray() << false;
    QTest::newRow("empty card file") << QByteArray() << true;
    QTest::newRow("empty first line") << "\r\n0101+1+2024-03-05 14:07:00\r\n"_ba << true;
}

void tst_CardWR::blankCard()
{
    QFETCH(QByteArray, card);
    QFETCH(bool, present);

    if (present)
        Put(CardFile, card);
    // A stale R_card.txt shows that reading a blank card leaves that file untouched.
    Put(ReadFile, "old line\r\n");
    QCOMPARE(R_Card("3"), -3);
    QCOMPARE(Contents(ReadFile), "old line\r\n"_ba);
    QCOMPARE(JournalLines(), QList<QByteArray>{"R_Card|3|-3"_ba});
}

void tst_CardWR::eraseOfBlankCardSucceeds()
{
    // Erasing succeeds with no card file at all and leaves an empty one behind.
    QCOMPARE(L_Card("3"), 1);
    QCOMPARE(Contents(CardFile), QByteArray());
    QCOMPARE(R_Card("3"), -3);
}

void tst_CardWR::handWrittenCardIsReportedAsItStands()
{
    // Only the first line is copied, with LF turned into CR LF. Its content is not checked against
    // the written format.
    Put(CardFile, "any text+x\nsecond line\n");
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(Contents(ReadFile), "any text+x\r\n"_ba);
}

void tst_CardWR::resultOverrideChangesNothing_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");

    // Result= makes each call return that value without doing its work.
    QTest::newRow("failure code") << "-5"_ba << -5;
    QTest::newRow("zero") << "0"_ba << 0;
    // Success without doing anything: how a test makes R_card.txt go missing.
    QTest::newRow("success") << "1"_ba << 1;
    // The largest int is passed through as well.
    QTest::newRow("large") << "2147483647"_ba << 2147483647;
}

void tst_CardWR::resultOverrideChangesNothing()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);

    QCOMPARE(WriteArgs{}.call(), 1);
    const QByteArray card = Contents(CardFile);

    // LF-only line endings are read the same as CR LF.
    Put(SettingsFile, "[Encoder]\nResult=" + value + "\n");
    WriteArgs other;
    other.room = "0202";
    QCOMPARE(other.call(), expected);
    QCOMPARE(R_Card("3"), expected);
    QCOMPARE(L_Card("3"), expected);
    // Arguments are not even looked at.
    QCOMPARE(R_Card("abc"), expected);
    QCOMPARE(R_Card(nullptr), expected);

    QCOMPARE(Contents(CardFile), card);
    // No call did its work, so R_card.txt was never written.
    QCOMPARE(Contents(ReadFile), "<missing>"_ba);
    const QByteArray r = QByteArray::number(expected);
    // Arguments still reach the journal as given, each line ending in the overridden result.
    QCOMPARE(JournalLines(), (QList<QByteArray>{
                                 "W_Card|3|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba,
                                 "W_Card|3|0202|000000000000|202403051407|1|1|0|7319|1|" + r,
                                 "R_Card|3|" + r,
                                 "L_Card|3|" + r,
                                 "R_Card|abc|" + r,
                                 "R_Card|\\N|" + r,
                             }));
}

void tst_CardWR::cardLineOverride_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("line");

    // R_Card copies the CardLine= value in place of the card's line, with no check of its fields.
    QTest::newRow("three fields") << "CardLine=0101+x+2024-03-05 14:07:00"_ba
                                  << "0101+x+2024-03-05 14:07:00"_ba;
    QTest::newRow("two fields") << "CardLine=0101+2024-03-05 14:07:00"_ba
                                << "0101+2024-03-05 14:07:00"_ba;
    QTest::newRow("empty") << "CardLine="_ba << QByteArray("");
    // Unquoted values are trimmed, while quotes keep inner blanks.
    QTest::newRow("blanks around") << "CardLine =  a+b+c  "_ba
                                   << "a+b+c"_ba;
    QTest::newRow("quoted keeps blanks") << "CardLine=\" a+b \""_ba
                                         << " a+b "_ba;
    // The GBK bytes are copied as they stand.
    QTest::newRow("GBK bytes") << "CardLine=\xB7\xBF+1+2024-03-05 14:07:00"_ba
                               << "\xB7\xBF+1+2024-03-05 14:07:00"_ba;
}

void tst_CardWR::cardLineOverride()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, line);

    QCOMPARE(WriteArgs{}.call(), 1);
    Put(SettingsFile, "[Encoder]\r\n" + setting + "\r\n");
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(Contents(ReadFile), line + "\r\n");

    // The line replaces the card's data only when there is a card to read.
    QCOMPARE(L_Card("3"), 1);
    QVERIFY(QFile::remove(ReadFile));
    // With no card, CardLine is not used: the read gives -3 and does not create R_card.txt.
    QCOMPARE(R_Card("3"), -3);
    QCOMPARE(Contents(ReadFile), "<missing>"_ba);
}

void tst_CardWR::settingsRules_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("expected");

    // Section and key names ignore case and surrounding blanks. Keys outside [Encoder], keys
    // before any section, and lines starting with ; or # are not used.
    QTest::newRow("no settings") << QByteArray() << 1;
    QTest::newRow("CardPresent=1") << "[Encoder]\nCardPresent=1\n"_ba << 1;
    QTest::newRow("names in lower case") << "[encoder]\ncardpresent=0\n"_ba << -2;
    QTest::newRow("names in upper case") << "[ENCODER]\nRESULT=4\n"_ba << 4;
    QTest::newRow("blanks and CR LF") << "  [ Encoder ]  \r\n  CardPresent =  0 \r\n"_ba << -2;
    QTest::newRow("other section") << "[Other]\nCardPresent=0\n[Encoder]\n"_ba << 1;
    QTest::newRow("key before any section") << "Result=3\n[Encoder]\n"_ba << 1;
    QTest::newRow("comment") << "[Encoder]\n;CardPresent=0\n# Result=3\n"_ba << 1;
    // Only the first Result line counts.
    QTest::newRow("first occurrence counts") << "[Encoder]\nResult=5\nResult=6\n"_ba << 5;
    QTest::newRow("quoted number") << "[Encoder]\nResult=\"-4\"\n"_ba << -4;
    // Values that are not numbers, CardPresent values other than 0, and a Result outside int range
    // leave the default result of 1.
    QTest::newRow("CardPresent not a number") << "[Encoder]\nCardPresent=no\n"_ba << 1;
    QTest::newRow("CardPresent other number") << "[Encoder]\nCardPresent=2\n"_ba << 1;
    QTest::newRow("Result not a number") << "[Encoder]\nResult=fail\n"_ba << 1;
    QTest::newRow("Result empty") << "[Encoder]\nResult=\n"_ba << 1;
    QTest::newRow("Result out of range") << "[Encoder]\nResult=99999999999\n"_ba << 1;
    // A line without an equals sign is skipped, and the lines after it are still read.
    QTest::newRow("line without equals") << "[Encoder]\nResult\nCardPresent=0\n"_ba << -2;
    // A leading UTF-8 byte order mark does not hide the first section.
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF[Encoder]\nResult=9\n"_ba << 9;
    QTest::newRow("no final line break") << "[Encoder]\nResult=8"_ba << 8;
}

void tst_CardWR::settingsRules()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, expected);

    // A card is written first so that a read with no setting in effect gives 1.
    QCOMPARE(WriteArgs{}.call(), 1);
    // A null ini means no settings file at all, as opposed to an empty one.
    if (!ini.isNull())
        Put(SettingsFile, ini);
    QCOMPARE(R_Card("3"), expected);
}

void tst_CardWR::delayDoesNotChangeResults()
{
    // DelayMs slows each call but changes no result.
    Put(SettingsFile, "[Encoder]\nDelayMs=20\n");
    QCOMPARE(WriteArgs{}.call(), 1);
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(Contents(ReadFile), "0101+1+2024-03-05 14:07:00\r\n"_ba);
    QCOMPARE(L_Card("3"), 1);
    QCOMPARE(R_Card("0"), -1);

    // Out-of-range delays are clamped or ignored, never an error.
    Put(SettingsFile, "[Encoder]\nDelayMs=-100\n");
    // The erase above left a blank card, so -3 here is the normal result.
    QCOMPARE(R_Card("3"), -3);
    Put(SettingsFile, "[Encoder]\nDelayMs=soon\n");
    QCOMPARE(WriteArgs{}.call(), 1);
    // The six lines are: write, read, erase, bad-port read, the read at -100, and this write.
    QCOMPARE(JournalLines().size(), 6);

    // A hang the caller waits out ends as a normal call; Crash=0 is no crash.
    Put(SettingsFile, "[Encoder]\nHangMs=20\nCrash=0\n");
    // The write just before put a card back, so this read gives 1.
    QCOMPARE(R_Card("3"), 1);
    QCOMPARE(JournalLines().constLast(), "R_Card|3|1"_ba);
}

void tst_CardWR::unwritableFilesGiveZero_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("call");

    // A directory created under a file's name makes the call give 0.
    QTest::newRow("write over a folder") << CardFile << "W"_ba;
    QTest::newRow("erase over a folder") << CardFile << "L"_ba;
    QTest::newRow("read of a folder") << CardFile << "R"_ba;
    QTest::newRow("read into a folder") << ReadFile << "R"_ba;
}

void tst_CardWR::unwritableFilesGiveZero()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, call);

    // For the read-into row a card must exist so the read gets as far as writing R_card.txt. In
    // the other rows the card name itself is the folder.
    if (folder != CardFile)
        QCOMPARE(WriteArgs{}.call(), 1);
    QVERIFY(QDir().mkdir(folder));
    const int result = call == "W" ? WriteArgs{}.call() : call == "L" ? L_Card("3") : R_Card("3");
    QCOMPARE(result, 0);
    QVERIFY(QFileInfo(folder).isDir());
    // No side file is left behind.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::NoDotAndDotDot).filter(u".tmp"_s), QStringList());
}

void tst_CardWR::plantedNamesAreNotUsed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<int>("result");

    // Card and read-result names that are links or FIFOs give 0. Planted journal and settings
    // names are not used, and the write still gives 1.
    QTest::newRow("card file a link, write") << CardFile << u"link"_s << "W"_ba << 0;
    QTest::newRow("card file a link, read") << CardFile << u"link"_s << "R"_ba << 0;
    QTest::newRow("card file a link, erase") << CardFile << u"link"_s << "L"_ba << 0;
    QTest::newRow("read result a link") << ReadFile << u"link"_s << "R"_ba << 0;
    QTest::newRow("journal a link") << JournalFile << u"link"_s << "W"_ba << 1;
    QTest::newRow("settings a link") << SettingsFile << u"link"_s << "W"_ba << 1;
    QTest::newRow("card file a FIFO, read") << CardFile << u"fifo"_s << "R"_ba << 0;
    QTest::newRow("journal a FIFO") << JournalFile << u"fifo"_s << "W"_ba << 1;
    QTest::newRow("settings a FIFO") << SettingsFile << u"fifo"_s << "W"_ba << 1;
}

void tst_CardWR::plantedNamesAreNotUsed()
{
    QFETCH(QString, name);
    QFETCH(QString, what);
    QFETCH(QByteArray, call);
    QFETCH(int, result);

#ifdef Q_OS_UNIX
    // Another account's file, which a member of the folder's group points a name at; followed,
    // it would change the results, and the card line would copy its first line.
    const QByteArray victim = "[Encoder]\r\nResult=-7\r\n";
    QTemporaryDir outside;
    const QString target = outside.filePath(u"secret.txt"_s);
    Put(target, victim);
    // Apart from the card name, a card is written first so the call has real work to do.
    if (name != CardFile)
        QCOMPARE(WriteArgs{}.call(), 1);
    // Anything the write created under that name is removed so the link or FIFO can take its
    // place.
    QFile::remove(name);
    const QByteArray path = QFile::encodeName(name);
    if (what == u"link"_s)
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
    else
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);

    // A FIFO is not waited on: each call returns.
    const int got = call == "W" ? WriteArgs{}.call() : call == "L" ? L_Card("3") : R_Card("3");
    QCOMPARE(got, result);
    // The target outside the folder must keep its bytes.
    QCOMPARE(Contents(target), victim);
    // A followed card link would copy the target's first line into R_card.txt.
    if (name != ReadFile)
        QVERIFY(!Contents(ReadFile).contains("[Encoder]"));
#else
    Q_UNUSED(name);
    Q_UNUSED(what);
    Q_UNUSED(call);
    Q_UNUSED(result);
    // The test is skipped on other systems.
    QSKIP("links and FIFOs of the working folder are tested on Linux");
#endif
}

void tst_CardWR::journalEscapesSeparators()
{
    WriteArgs args;
    // In the journal a bar becomes backslash-bar, a backslash is doubled, and LF and CR become
    // backslash n and backslash r. So each call stays one line with fixed fields.
    args.room = "a|b\\c";
    args.zeros = "x\ny\rz";
    QCOMPARE(args.call(), 1);
    QCOMPARE(JournalLines(),
             QList<QByteArray>{"W_Card|3|a\\|b\\\\c|x\\ny\\rz|202403051407|1|1|0|7319|1|1"_ba});
}

void tst_CardWR::concurrentCallsAreServedOneByOne()
{
    // 6 threads of 25 rounds, with 2 calls each, give the 300 journal lines checked below.
    constexpr int Threads = 6;
    constexpr int Rounds = 25;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &failures] {
            // Thread t uses port t+1 and room 0, t+1, 01; for example, thread 0 writes room 0101
            // on port 1.
            const std::string room = "0" + std::to_string(t + 1) + "01";
            const std::string port = std::to_string(t + 1);
            for (int i = 0; i < Rounds; ++i) {
                WriteArgs args;
                // port and room are declared outside the loop, so their buffers outlive every
                // call.
                args.port = port.c_str();
                args.room = room.c_str();
                // Another thread's write may come between this write and this read, but the read
                // must still find a card and give 1.
                if (args.call() != 1 || R_Card(port.c_str()) != 1)
                    failures.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);

    // Every call left one whole line; the last read left one whole card line.
    const QList<QByteArray> lines = JournalLines();
    QCOMPARE(lines.size(), Threads * Rounds * 2);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('|');
        // A write line holds the name, nine arguments and the result, which is 11 fields. No room
        // here contains a bar.
        if (fields[0] == "W_Card")
            QCOMPARE(fields.size(), 11);
        else
            QCOMPARE(line, QByteArray("R_Card|" + fields[1] + "|1"));
    }
    const QByteArray read = Contents(ReadFile);
    // Whichever thread read last, the file is a four-character room plus the 24 bytes
    // "+1+2024-03-05 14:07:00\r\n", 28 in all, so no two lines were mixed.
    QVERIFY2(read.endsWith("01+1+2024-03-05 14:07:00\r\n") && read.size() == 28, read.constData());
}

QTEST_GUILESS_MAIN(tst_CardWR)
#include "tst_cardwr.moc"
