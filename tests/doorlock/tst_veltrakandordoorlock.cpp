// The encoder driver over the real encoder simulator, in a fresh working directory per test.

#include "core/DoorlockError.h"
#include "core/LogFile.h"
#include "core/Option.h"
#include "core/OrderedQueue.h"
#include "doorlock/CardData.h"
#include "doorlock/VeltraKandorDoorlock.h"
#include "support/LogEntries.h"
#include "support/SimulatorLibrary.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sentinel put into a card number before a call, so a test can see that a failed or refused call
// left its output alone; no number the driver forms in these tests is this small.
constexpr std::int64_t Untouched = 42;

// The card number is built from the end time, not the start: 2024-03-05 14:07:59 gives
// 202403051407, the seconds dropped, and room 0101 is appended, so 2024030514070101.
const TDateTime Start = DateTime::EncodeDateTime(2024, 3, 1, 12, 0, 0);
const TDateTime End = DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 59);

// The simulator's call journal in the current folder as CR LF lines: split on LF, removeLast drops
// the empty piece after the final LF, and chop(1) takes each line's CR. With no journal the result
// is empty, which tests use to show that no call reached the simulator.
QList<QByteArray> JournalLines()
{
    QFile file(u"CardWR.journal"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast();
    for (QByteArray& line : lines)
        line.chop(1);
    return lines;
}

} // namespace

// Each test gets a fresh temporary working folder holding the option file, the log, the
// simulator's journal and card files, so no state passes between tests.
class tst_VeltraKandorDoorlock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void splitText_data();
    void splitText();
    void readFirstLine_data();
    void readFirstLine();
    void readFirstLineOfMissingOrUnreadableFile();

    void writeReadBackAndErase();
    void writeArguments_data();
    void writeArguments();
    void portIsTakenAtEveryCall();
    void failedWrite_data();
    void failedWrite();
    void roomThatCannotFormCardNumberWritesNothing_data();
    void roomThatCannotFormCardNumberWritesNothing();
    void failedReadLogsPreviousLine();
    void verifyAfterWrite_data();
    void verifyAfterWrite();
    void failedErase();
    void cardLine_data();
    void cardLine();
    void missingCardDataFile_data();
    void missingCardDataFile();
    void trivialOperations();
    void baseDeviceAnswersFalse();
    void concurrentCardOperations();

private:
    // Writes a card for the room, leaving every other field fixed; with the default end the number
    // is 202403051407 followed by the room.
    bool write(const QString& room, std::int64_t& cardNo, bool isCopy = false, TDateTime end = End);
    // Reads the log file again at each call, so it shows exactly what the driver has written so
    // far.
    QStringList logTexts() const { return LogEntries(LogText(m_log->FilePath())); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TCardWRLibrary> m_cardWR;
    std::unique_ptr<TVeltraKandorDoorlock> m_lock;
};

// Done once for the whole run, so the date text in card lines is read and written as the expected
// strings spell it.
void tst_VeltraKandorDoorlock::initTestCase()
{
    // As the running program does when its main window is created.
    DateTime::FixProcessFormats(TFormatSettings::Fixed());
}

void tst_VeltraKandorDoorlock::init()
{
    // Saved before changing folder, so cleanup can leave the temporary folder before it is
    // removed.
    m_oldDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // Opened here, in the test's folder: the simulator's files go to the current folder, and
    // on Windows that of the bridge process, which keeps the folder it was started in.
    m_cardWR = OpenSimulator();
    QVERIFY(m_cardWR);
    m_option = std::make_unique<TOption>(m_dir->filePath(u"Option.ini"_s));
    // COM3 becomes the port argument 3 that most expected journal lines carry.
    m_option->SetPortName(u"COM3"_s);
    m_log = std::make_unique<TLogFile>(m_dir->filePath(u"20240305.LOG"_s));
    // The driver is handed references to the option, the log and the library, so those three must
    // outlive it.
    m_lock = std::make_unique<TVeltraKandorDoorlock>(*m_option, *m_log, *m_cardWR);
}

void tst_VeltraKandorDoorlock::cleanup()
{
    // The driver goes first because it refers to the other three; the working folder is restored
    // before the temporary folder is deleted.
    m_lock.reset();
    m_cardWR.reset();
    m_log.reset();
    m_option.reset();
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

bool tst_VeltraKandorDoorlock::write(const QString& room, std::int64_t& cardNo, bool isCopy,
                                     TDateTime end)
{
    return m_lock->WriteCard({u"A"_s, u"3"_s, room, u"张三"_s, Start, end, isCopy}, cardNo);
}

// An empty text gives no pieces, while text without a separator gives one; every separator splits,
// so empty pieces and blanks at either end are kept, as "a++b" gives "a", "" and "b".
void tst_VeltraKandorDoorlock::splitText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("no separator") << u"abc"_s << QStringList{u"abc"_s};
    QTest::newRow("three fields") << u"0101+x+2024-03-05 14:07:00"_s
                                  << QStringList{u"0101"_s, u"x"_s, u"2024-03-05 14:07:00"_s};
    QTest::newRow("adjacent separators") << u"a++b"_s << QStringList{u"a"_s, QString(), u"b"_s};
    QTest::newRow("trailing separator") << u"a+"_s << QStringList{u"a"_s, QString()};
    QTest::newRow("leading separator") << u"+a"_s << QStringList{QString(), u"a"_s};
    QTest::newRow("separator alone") << u"+"_s << QStringList{QString(), QString()};
    QTest::newRow("blanks kept") << u" a + b "_s << QStringList{u" a "_s, u" b "_s};
}

void tst_VeltraKandorDoorlock::splitText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);

    QCOMPARE(CardData::SplitText(text, u'+'), pieces);
}

// A line ends at CR, LF or CR LF, whichever comes first; an empty file and an empty first line
// both give an empty string. The last two rows check a line that spans several reads and a line
// break that falls right at the end of one read.
void tst_VeltraKandorDoorlock::readFirstLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");

    QTest::newRow("CR LF") << "first\r\nsecond\r\n"_ba << u"first"_s;
    QTest::newRow("LF") << "first\nsecond"_ba << u"first"_s;
    QTest::newRow("CR") << "first\rsecond"_ba << u"first"_s;
    QTest::newRow("no line break") << "only"_ba << u"only"_s;
    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("empty first line") << "\r\nsecond"_ba << QString();
    QTest::newRow("GBK text") << "\xB7\xBF\xBC\xE4+1\r\n"_ba << u"房间+1"_s;
    QTest::newRow("longer than one read")
        << QByteArray(1500, 'x') + "\r\nsecond"_ba << QString(1500, u'x');
    QTest::newRow("line end at a read's end")
        << QByteArray(512, 'y') + "\nsecond"_ba << QString(512, u'y');
}

void tst_VeltraKandorDoorlock::readFirstLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);

    // Written into the test's working folder, where the driver looks for R_card.txt.
    Put(u"R_card.txt"_s, bytes);
    QCOMPARE(CardData::ReadFirstLine(u"R_card.txt"_s), line);
}

// A missing file and a folder in the file's place both throw DoorlockError rather than giving an
// empty line, so an empty line always means the file was there and empty.
void tst_VeltraKandorDoorlock::readFirstLineOfMissingOrUnreadableFile()
{
    QVERIFY_THROWS_EXCEPTION(DoorlockError, CardData::ReadFirstLine(u"R_card.txt"_s));
    QVERIFY(QDir().mkdir(u"R_card.txt"_s));
    QVERIFY_THROWS_EXCEPTION(DoorlockError, CardData::ReadFirstLine(u"R_card.txt"_s));
}

// Write, read back, erase, then read again to see that the erased card no longer reads.
void tst_VeltraKandorDoorlock::writeReadBackAndErase()
{
    std::int64_t written = Untouched;
    QVERIFY(write(u"0101"_s, written));
    QCOMPARE(written, 2024030514070101);

    std::int64_t read = Untouched;
    QVERIFY(m_lock->ReadCard(read));
    QCOMPARE(read, written);
    QCOMPARE(m_lock->CardDataLine(), u"0101+1+2024-03-05 14:07:00"_s);

    QVERIFY(m_lock->EraseCard());
    read = Untouched;
    QVERIFY(!m_lock->ReadCard(read));
    QCOMPARE(read, Untouched);

    // A read logs "Data=" with the previous card line, then with the new one, then its outcome.
    // The first read follows no earlier read, so it logs an empty "Data=". After the erase R_Card
    // answers -3, and the failed read logs the old line twice, leaving the number untouched.
    QCOMPARE(logTexts(), (QStringList{
                             u"发卡成功,卡号为:2024030514070101"_s,
                             u"Data="_s,
                             u"Data=0101+1+2024-03-05 14:07:00"_s,
                             u"读卡成功,卡号为:2024030514070101"_s,
                             u"注销成功"_s,
                             u"Data=0101+1+2024-03-05 14:07:00"_s,
                             u"读卡失败0101+1+2024-03-05 14:07:00"_s,
                         }));
    // Each journal line is the call, its arguments and, last, the result the simulator returned;
    // the end time is written as yyyyMMddhhmm.
    QCOMPARE(JournalLines(), (QList<QByteArray>{
                                 "W_Card|3|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba,
                                 "R_Card|3|1"_ba,
                                 "L_Card|3|1"_ba,
                                 "R_Card|3|-3"_ba,
                             }));
}

// The port argument is the number after COM, so COM10 gives 10, not 1. An empty room gives just
// the twelve digits of the time. 2024030514079999999 has nineteen digits and still fits in
// std::int64_t, whose largest value is 9223372036854775807.
void tst_VeltraKandorDoorlock::writeArguments_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("room");
    QTest::addColumn<bool>("isCopy");
    QTest::addColumn<TDateTime>("end");
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<std::int64_t>("cardNo");

    QTest::newRow("new card on COM3") << u"COM3"_s << u"0101"_s << false << End
                                      << "W_Card|3|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba
                                      << std::int64_t(2024030514070101);
    QTest::newRow("copy card") << u"COM3"_s << u"0101"_s << true << End
                               << "W_Card|3|0101|000000000000|202403051407|1|1|0|7319|0|1"_ba
                               << std::int64_t(2024030514070101);
    QTest::newRow("COM1") << u"COM1"_s << u"0101"_s << false << End
                          << "W_Card|1|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba
                          << std::int64_t(2024030514070101);
    QTest::newRow("COM10 is 10, not 1")
        << u"COM10"_s << u"0101"_s << false << End
        << "W_Card|10|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba
        << std::int64_t(2024030514070101);
    const TDateTime lateEnd = DateTime::EncodeDateTime(2024, 3, 5, 23, 59, 59);
    QTest::newRow("23:59:59 drops the seconds")
        << u"COM3"_s << u"0101"_s << false << lateEnd
        << "W_Card|3|0101|000000000000|202403052359|1|1|0|7319|1|1"_ba
        << std::int64_t(2024030523590101);
    QTest::newRow("empty room: twelve digits")
        << u"COM3"_s << QString() << false << End
        << "W_Card|3||000000000000|202403051407|1|1|0|7319|1|1"_ba << std::int64_t(202403051407);
    QTest::newRow("seven-digit room still fits")
        << u"COM3"_s << u"9999999"_s << false << End
        << "W_Card|3|9999999|000000000000|202403051407|1|1|0|7319|1|1"_ba
        << std::int64_t(2024030514079999999);
}

void tst_VeltraKandorDoorlock::writeArguments()
{
    QFETCH(QString, portName);
    QFETCH(QString, room);
    QFETCH(bool, isCopy);
    QFETCH(TDateTime, end);
    QFETCH(QByteArray, journal);
    QFETCH(std::int64_t, cardNo);

    m_option->SetPortName(portName);
    std::int64_t written = Untouched;
    QVERIFY(
        m_lock->WriteCard({QString(), QString(), room, QString(), Start, end, isCopy}, written));
    QCOMPARE(written, cardNo);
    // Exactly one journal line is expected: the write's. The read below adds a line only after
    // this comparison.
    QCOMPARE(JournalLines(), QList<QByteArray>{journal});
    QCOMPARE(logTexts(), QStringList{u"发卡成功,卡号为:"_s + QString::number(cardNo)});

    // What was written reads back as the same number.
    std::int64_t read = Untouched;
    QVERIFY(m_lock->ReadCard(read));
    QCOMPARE(read, cardNo);
}

// The driver takes the port name from the option at each call and does not keep the one it had
// when it was made: COM7 gives R_Card|7 and COM9 gives L_Card|9.
void tst_VeltraKandorDoorlock::portIsTakenAtEveryCall()
{
    std::int64_t cardNo = Untouched;
    QVERIFY(write(u"0101"_s, cardNo));
    m_option->SetPortName(u"COM7"_s);
    QVERIFY(m_lock->ReadCard(cardNo));
    m_option->SetPortName(u"COM9"_s);
    QVERIFY(m_lock->EraseCard());
    QCOMPARE(JournalLines(), (QList<QByteArray>{
                                 "W_Card|3|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba,
                                 "R_Card|7|1"_ba,
                                 "L_Card|9|1"_ba,
                             }));
}

// The failure entry ends with the code the write got. Port names outside COM1 to COM10, or names
// that are not COM ports at all, still reach the simulator as a call and get -1.
void tst_VeltraKandorDoorlock::failedWrite_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("encoder answers 0") << u"COM3"_s << "Result=0"_ba << u"发卡失败0"_s;
    QTest::newRow("no card on the encoder") << u"COM3"_s << "CardPresent=0"_ba << u"发卡失败-2"_s;
    QTest::newRow("unknown failure code") << u"COM3"_s << "Result=-7"_ba << u"发卡失败-7"_s;
    QTest::newRow("port name outside COM1 to COM10")
        << u"COM11"_s << QByteArray() << u"发卡失败-1"_s;
    QTest::newRow("port name that is no COM port") << u"LPT1"_s << QByteArray() << u"发卡失败-1"_s;
}

void tst_VeltraKandorDoorlock::failedWrite()
{
    QFETCH(QString, portName);
    QFETCH(QByteArray, settings);
    QFETCH(QString, logLine);

    m_option->SetPortName(portName);
    if (!settings.isEmpty())
        EncoderSettings(settings);
    std::int64_t cardNo = Untouched;
    QVERIFY(!write(u"0101"_s, cardNo));
    QCOMPARE(cardNo, Untouched);
    QCOMPARE(logTexts(), QStringList{logLine});
    // The failed write still leaves its one journal line, but no card file appears.
    QCOMPARE(JournalLines().size(), 1);
    QCOMPARE(Contents(u"EncoderCard.txt"_s), "<missing>"_ba);
}

// Only plain ASCII digits are accepted, at most seven of them, and only when the whole number fits
// in 64 bits. With end 9999-12-31 23:59 and room 1234567 the number would be 9999123123591234567,
// which is more than 9223372036854775807.
void tst_VeltraKandorDoorlock::roomThatCannotFormCardNumberWritesNothing_data()
{
    QTest::addColumn<QString>("room");
    QTest::addColumn<TDateTime>("end");

    QTest::newRow("letter") << u"01A"_s << End;
    QTest::newRow("eight digits") << u"12345678"_s << End;
    QTest::newRow("blank inside") << u"01 01"_s << End;
    QTest::newRow("trailing blank") << u"0101 "_s << End;
    QTest::newRow("sign") << u"-101"_s << End;
    QTest::newRow("full-width digits") << u"０１０１"_s << End;
    QTest::newRow("Chinese") << u"一楼"_s << End;
    QTest::newRow("plus") << u"01+x"_s << End;
    // Seven digits fit in most years, but not after the year 9223.
    QTest::newRow("seven digits, late year")
        << u"1234567"_s << DateTime::EncodeDateTime(9999, 12, 31, 23, 59, 0);
}

void tst_VeltraKandorDoorlock::roomThatCannotFormCardNumberWritesNothing()
{
    QFETCH(QString, room);
    QFETCH(TDateTime, end);

    // A card already lies on the encoder; the refused write must not touch it.
    std::int64_t cardNo = Untouched;
    // A card written first, so the test can show that the refused write leaves both the card file
    // and the journal as they were.
    QVERIFY(write(u"0101"_s, cardNo));
    const QByteArray card = Contents(u"EncoderCard.txt"_s);
    const QList<QByteArray> journal = JournalLines();

    cardNo = Untouched;
    QVERIFY(!write(room, cardNo, false, end));
    QCOMPARE(cardNo, Untouched);
    QCOMPARE(logTexts().constLast(), u"发卡失败,房号无法构成卡号:"_s + room);
    // Two entries: the earlier write's success and the refusal, which names the room as it was
    // given.
    QCOMPARE(logTexts().size(), 2);
    QCOMPARE(JournalLines(), journal);
    QCOMPARE(Contents(u"EncoderCard.txt"_s), card);
}

// The log holds six entries before the first comparison: two for the failed first read, one for
// the write and three for the successful read. Each later failed read adds two, both showing the
// last line that was read successfully.
void tst_VeltraKandorDoorlock::failedReadLogsPreviousLine()
{
    // Before any reading the previous line is empty.
    std::int64_t cardNo = Untouched;
    QVERIFY(!m_lock->ReadCard(cardNo));
    QCOMPARE(logTexts(), (QStringList{u"Data="_s, u"读卡失败"_s}));

    QVERIFY(write(u"0101"_s, cardNo));
    QVERIFY(m_lock->ReadCard(cardNo));
    EncoderSettings("CardPresent=0");
    cardNo = Untouched;
    QVERIFY(!m_lock->ReadCard(cardNo));
    QCOMPARE(cardNo, Untouched);
    // A failed read keeps the previous card line and does not clear it.
    QCOMPARE(m_lock->CardDataLine(), u"0101+1+2024-03-05 14:07:00"_s);

    EncoderSettings("Result=0");
    QVERIFY(!m_lock->ReadCard(cardNo));
    QCOMPARE(logTexts().mid(6), (QStringList{
                                    u"Data=0101+1+2024-03-05 14:07:00"_s,
                                    u"读卡失败0101+1+2024-03-05 14:07:00"_s,
                                    u"Data=0101+1+2024-03-05 14:07:00"_s,
                                    u"读卡失败0101+1+2024-03-05 14:07:00"_s,
                                }));
}

// With the check off, the card is never read back, so a different card line changes nothing. With
// it on, the read's three entries come before the write's success entry. On a mismatch the success
// entry is replaced by one giving both numbers, or the line in quotes when it forms no number.
void tst_VeltraKandorDoorlock::verifyAfterWrite_data()
{
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QByteArray>("cardLine"); // empty: the card reads back as written
    QTest::addColumn<bool>("written");
    QTest::addColumn<QStringList>("log");

    const QString wroteLine = u"发卡成功,卡号为:2024030514070101"_s;
    const QString readLine = u"Data=0101+1+2024-03-05 14:07:00"_s;
    QTest::newRow("off") << false << QByteArray() << true << QStringList{wroteLine};
    QTest::newRow("off, card reads back differently")
        << false << "CardLine=0102+1+2024-03-05 14:07:00"_ba << true << QStringList{wroteLine};
    QTest::newRow("on, card reads back as written")
        << true << QByteArray() << true
        << QStringList{u"Data="_s, readLine, u"读卡成功,卡号为:2024030514070101"_s, wroteLine};
    QTest::newRow("on, other room")
        << true << "CardLine=0102+1+2024-03-05 14:07:00"_ba << false
        << QStringList{u"Data="_s, u"Data=0102+1+2024-03-05 14:07:00"_s,
                       u"读卡成功,卡号为:2024030514070102"_s,
                       u"written but reads back differently: written 2024030514070101, read "
                       u"2024030514070102"_s};
    QTest::newRow("on, other end")
        << true << "CardLine=0101+1+2024-03-06 14:07:00"_ba << false
        << QStringList{u"Data="_s, u"Data=0101+1+2024-03-06 14:07:00"_s,
                       u"读卡成功,卡号为:2024030614070101"_s,
                       u"written but reads back differently: written 2024030514070101, read "
                       u"2024030614070101"_s};
    QTest::newRow("on, line that forms no card number")
        << true << "CardLine=0101+2024-03-05 14:07:00"_ba << false
        << QStringList{u"Data="_s, u"Data=0101+2024-03-05 14:07:00"_s,
                       u"written but reads back differently: written 2024030514070101, read "
                       u"\"0101+2024-03-05 14:07:00\""_s};
    QTest::newRow("on, blank card")
        << true << "CardLine="_ba << false
        << QStringList{u"Data="_s, u"Data="_s,
                       u"written but reads back differently: written 2024030514070101, read "
                       u"\"\""_s};
}

void tst_VeltraKandorDoorlock::verifyAfterWrite()
{
    QFETCH(bool, verify);
    QFETCH(QByteArray, cardLine);
    QFETCH(bool, written);
    QFETCH(QStringList, log);

    if (!cardLine.isEmpty())
        EncoderSettings(cardLine);
    m_lock->SetVerifyAfterWrite(verify);
    std::int64_t cardNo = Untouched;
    QCOMPARE(write(u"0101"_s, cardNo), written);
    // A card that fails its check is reported as a failed write is: with no number.
    QCOMPARE(cardNo, written ? 2024030514070101 : Untouched);
    QCOMPARE(logTexts(), log);
    QList<QByteArray> journal{"W_Card|3|0101|000000000000|202403051407|1|1|0|7319|1|1"_ba};
    // The check shows in the journal as one R_Card after the write.
    if (verify)
        journal.append("R_Card|3|1"_ba);
    QCOMPARE(JournalLines(), journal);
}

// CardPresent=0 makes the erase answer -2 and COM0 makes it answer -1; both log the same failure
// text without the code.
void tst_VeltraKandorDoorlock::failedErase()
{
    EncoderSettings("CardPresent=0");
    QVERIFY(!m_lock->EraseCard());
    m_option->SetPortName(u"COM0"_s);
    QVERIFY(QFile::remove(u"VeltraQuillon.ini"_s));
    QVERIFY(!m_lock->EraseCard());
    QCOMPARE(logTexts(), (QStringList{u"注销失败"_s, u"注销失败"_s}));
    QCOMPARE(JournalLines(), (QList<QByteArray>{"L_Card|3|-2"_ba, "L_Card|0|-1"_ba}));
}

// Field 0 is the room and must be plain digits; field 1 may be anything or nothing; field 2 is a
// date with minutes, where seconds are optional and dropped. Extra fields are ignored, fewer than
// three fail, and an empty field 0 gives the twelve time digits alone.
void tst_VeltraKandorDoorlock::cardLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<std::int64_t>("cardNo");

    const auto good = [](const char* name, const QString& line, std::int64_t cardNo) {
        QTest::newRow(name) << line << true << cardNo;
    };
    const auto bad = [](const char* name, const QString& line) {
        QTest::newRow(name) << line << false << std::int64_t(0);
    };
    good("three fields", u"0101+x+2024-03-05 14:07:00"_s, 2024030514070101);
    good("more fields", u"0101+x+2024-03-05 14:07:00+more"_s, 2024030514070101);
    good("no seconds", u"0101+x+2024-03-05 14:07"_s, 2024030514070101);
    good("seconds dropped", u"0101+x+2024-03-05 14:07:59"_s, 2024030514070101);
    good("empty field 1", u"0101++2024-03-05 14:07:00"_s, 2024030514070101);
    good("empty field 0", u"+x+2024-03-05 14:07:00"_s, 202403051407);
    good("seven-digit room", u"1234567+x+2024-03-05 14:07:00"_s, 2024030514071234567);
    bad("two fields", u"0101+2024-03-05 14:07:00"_s);
    bad("one field", u"0101"_s);
    bad("empty line", QString());
    bad("month 13", u"0101+x+2024-13-05 14:07:00"_s);
    bad("not a date", u"0101+x+yesterday"_s);
    bad("empty date", u"0101+x+"_s);
    bad("letter in field 0", u"01A+x+2024-03-05 14:07:00"_s);
    bad("blank before field 0", u" 0101+x+2024-03-05 14:07:00"_s);
    bad("sign in field 0", u"-101+x+2024-03-05 14:07:00"_s);
    bad("number too large", u"12345678+x+2024-03-05 14:07:00"_s);
}

void tst_VeltraKandorDoorlock::cardLine()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QFETCH(std::int64_t, cardNo);

    std::int64_t written = Untouched;
    QVERIFY(write(u"0101"_s, written));
    // Quoted, so that blanks at either end reach R_card.txt.
    EncoderSettings("CardLine=\"" + line.toUtf8() + "\"");

    std::int64_t read = Untouched;
    if (valid) {
        QVERIFY(m_lock->ReadCard(read));
        QCOMPARE(read, cardNo);
        QCOMPARE(logTexts().constLast(), u"读卡成功,卡号为:"_s + QString::number(cardNo));
    } else {
        // A line that forms no card number throws instead of returning false, and the output stays
        // untouched.
        QVERIFY_THROWS_EXCEPTION(DoorlockError, m_lock->ReadCard(read));
        QCOMPARE(read, Untouched);
        // The two "Data=" lines and nothing after them.
        QCOMPARE(logTexts().mid(1), (QStringList{u"Data="_s, u"Data="_s + line}));
    }
    // The line is kept as the card data line even when it forms no number.
    QCOMPARE(m_lock->CardDataLine(), line);
}

void tst_VeltraKandorDoorlock::missingCardDataFile_data()
{
    QTest::addColumn<bool>("folderInPlace");

    QTest::newRow("no R_card.txt") << false;
    QTest::newRow("folder in place of R_card.txt") << true;
}

void tst_VeltraKandorDoorlock::missingCardDataFile()
{
    QFETCH(bool, folderInPlace);

    // The encoder reports success without leaving its file.
    EncoderSettings("Result=1");
    if (folderInPlace)
        QVERIFY(QDir().mkdir(u"R_card.txt"_s));
    std::int64_t cardNo = Untouched;
    // A success answer with no readable card file throws, after logging only the empty previous
    // line.
    QVERIFY_THROWS_EXCEPTION(DoorlockError, m_lock->ReadCard(cardNo));
    QCOMPARE(cardNo, Untouched);
    QCOMPARE(logTexts(), QStringList{u"Data="_s});
    QCOMPARE(m_lock->CardDataLine(), QString());
}

void tst_VeltraKandorDoorlock::trivialOperations()
{
    // These calls succeed without reaching the simulator.
    QVERIFY(m_lock->OpenPort());
    m_lock->Beep();
    QVERIFY(m_lock->ClosePort());
    m_lock->ShowOptions(); // no dialog handed in: nothing happens

    int shown = 0;
    // Once a dialog callback is set, ShowOptions calls it exactly once per call.
    m_lock->SetOptionsDialog([&shown] { ++shown; });
    m_lock->ShowOptions();
    QCOMPARE(shown, 1);

    // None of them reaches the encoder or the log.
    QCOMPARE(JournalLines(), QList<QByteArray>());
    QCOMPARE(logTexts(), QStringList());
}

void tst_VeltraKandorDoorlock::baseDeviceAnswersFalse()
{
    // The base device fails every card operation, leaves the card number alone and calls no
    // library.
    TBaseDoorlock base;
    std::int64_t cardNo = Untouched;
    QVERIFY(!base.WriteCard({u"A"_s, u"3"_s, u"0101"_s, u"张三"_s, Start, End, false}, cardNo));
    QCOMPARE(cardNo, Untouched);
    QVERIFY(!base.ReadCard(cardNo));
    QCOMPARE(cardNo, Untouched);
    QVERIFY(!base.EraseCard());
    QVERIFY(!base.OpenPort());
    QVERIFY(!base.ClosePort());
    base.Beep();
    base.ShowOptions();
    QCOMPARE(JournalLines(), QList<QByteArray>());
}

void tst_VeltraKandorDoorlock::concurrentCardOperations()
{
    // Four threads write and read back a room of their own, twenty times each.
    constexpr int Threads = 4;
    constexpr int Rounds = 20;
    std::atomic<int> failures = 0;
    // Each vector is filled only by its own thread and read only after the join.
    std::vector<std::int64_t> readNumbers[Threads];
    // The driver has one caller at a time: the encoder queue orders the threads' card steps, as
    // it orders the requests' and the test dialog's in the program.
    TOrderedQueue queue(std::chrono::seconds(30));
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([this, t, &queue, &failures, &readNumbers] {
            const QString room = u"0%1"_s.arg(t + 1);
            for (int i = 0; i < Rounds; ++i) {
                // RunAndWait blocks until the step has run, so a thread's write and read-back form
                // one step that no other thread's step can come between.
                queue.RunAndWait([&] {
                    std::int64_t cardNo = 0;
                    if (!write(room, cardNo) || !m_lock->ReadCard(cardNo))
                        failures.fetch_add(1);
                    // Pushed even when the step fails; the failure count catches that case, and
                    // the size check needs one entry per round.
                    readNumbers[t].push_back(cardNo);
                    (void)m_lock->CardDataLine();
                });
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);

    // Each step is whole: every read gives the card its own thread has just written.
    for (int t = 0; t < Threads; ++t) {
        QCOMPARE(readNumbers[t].size(), std::size_t(Rounds));
        for (const std::int64_t number : readNumbers[t])
            QCOMPARE(number, 202403051407'00 + t + 1);
    }
    const QStringList texts = logTexts();
    // Each round logs four entries (one for the write, three for the read) and two journal lines:
    // 4 × 20 × 4 = 320 and 4 × 20 × 2 = 160.
    QCOMPARE(texts.size(), Threads * Rounds * 4);
    QCOMPARE(JournalLines().size(), Threads * Rounds * 2);
}

QTEST_GUILESS_MAIN(tst_VeltraKandorDoorlock)
#include "tst_veltrakandordoorlock.moc"
