// The request handler in-process with the real encoder driver over the encoder simulator, the
// real record store on a copy of Client.db, a real log and settings file, the encoder queue
// that production uses, and a clock that stands still, so every card time is known to the bit.

#include "core/DateTime.h"
#include "core/DoneSignal.h"
#include "core/DoorlockError.h"
#include "service/Connection.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "service/DoorlockMessageHandler.h"
#include "service/WireFormat.h"
#include "support/ClientDbRows.h"
#include "support/Exact.h"
#include "support/FixedClock.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"
#include "support/ProgramObjectsFixture.h"
#include "support/SimulatorJournal.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every reading of the test clock. The 250 ms part shows that start times taken from now keep
// their milliseconds: 09:41:17.250 minus 15 minutes is 09:26:17.250.
const TDateTime FixedNow = DateTime::EncodeDateTime(2024, 3, 5, 9, 41, 17, 250);
// The check-in time a default TIssue asks for, as the refusal texts in implausibleTimes show.
// Minus DelayMinutes=15 it gives the 13:45:00 start.
const TDateTime RequestedCheckIn = DateTime::EncodeDateTime(2024, 3, 5, 14, 0, 0);
// A room time no rule of the handler could compute by itself.
const TDateTime StoredTime = 45351.718181818181;

// Renders a time to the millisecond in one fixed pattern, so a failed comparison prints a readable
// stamp instead of a day fraction.
QString Stamp(TDateTime value)
{
    return DateTime::FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", value);
}

// The answer as it leaves on the wire, terminator included.
QByteArray Answer(const QString& code, const QString& message, const QString& cardNo)
{
    return TDoorAnswer{{}, code, message, cardNo}.Text().toUtf8() + TWireFormat::MessageTerminator;
}

// True when the output is one answer with ResultCode 200, read as a client reads it.
bool Succeeded(const QByteArray& output)
{
    if (!output.endsWith(TWireFormat::MessageTerminator))
        return false;
    // A parse error is folded into false, so this can be used on output that is empty, partial or
    // the failure answer.
    try {
        return TDoorAnswer::Parse(output.chopped(1)).Succeeded();
    } catch (const DoorlockError&) {
        return false;
    }
}

QString ReadCard()
{
    return TDoorRequestText::Operation(u"ReadCard", u"7");
}

// The rooms of these cases are in building A.
struct TIssue : TIssueRequest
{
    TIssue() { BuildingCode = u"A"_s; }
};

// Takes the issue by value, so the caller's request stays a new-card one. The text "1" is one of
// the spellings copyFlag shows count as a copy.
TIssue CopyOf(TIssue issue)
{
    issue.IsCopy = u"1"_s;
    return issue;
}

// Field 9 of a W_Card journal line: "0" for a copy card, "1" for a new one.
QString CardKind(const QString& journalLine)
{
    // value(9) gives an empty string for a line with fewer than ten fields, so a short line fails
    // the comparison instead of crashing. In
    // "W_Card|1|0101|000000000000|202403051230|1|1|0|7319|1|1" field 9 is 1, a new card.
    return journalLine.split(u'|').value(9);
}

struct TServed
{
    // Set only when HandleMessage throws DoorlockError. Any other exception type escapes Serve.
    bool Threw = false;
    // The bytes handed to the connection's writer. They are empty when nothing is sent, as in the
    // unknown-type and unreadable rows.
    QByteArray Output;
};

// Serves one request on a connection as the listener makes it and waits until its answer is
// written: the handler holds the connection and answers from the encoder queue.
TServed Serve(const TDoorlockMessageHandler& handler, const QString& request)
{
    TServed served;
    TDoneSignal finished;
    {
        // served and finished are declared outside this block because the writer lambda captures
        // them by reference and may run after the block ends. The wait therefore follows the block
        // rather than sitting inside it.
        TConnection connection([] { return false; },
                               [&served, &finished](QByteArray output) {
                                   served.Output = std::move(output);
                                   finished.Set();
                               });
        try {
            handler.HandleMessage(connection, request);
        } catch (const DoorlockError&) {
            served.Threw = true;
        }
    }
    // Returns only after the writer lambda has stored the output, which may come from the encoder
    // queue's thread.
    finished.Wait();
    return served;
}

} // namespace

// Drives the handler through whole requests and checks three effects together: the bytes answered,
// the exact log entries, and what reached the encoder simulator and the Client.db copy. Every test
// calls start first. init and cleanup give each test its own current directory and database copy.
class tst_DoorlockMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void results_data();
    void results();
    void copyFlag_data();
    void copyFlag();
    void cardStartTime_data();
    void cardStartTime();
    void roomStoreOffNeverTouchesRooms();
    void delayMinutes2OnCardEnd();
    void issueRecord_data();
    void issueRecord();
    void unreadableXml_data();
    void unreadableXml();
    void emptyRequest();
    void unreadableIssueCard_data();
    void unreadableIssueCard();
    void cardStepThatThrows_data();
    void cardStepThatThrows();
    void typeNamesNoOperation_data();
    void typeNamesNoOperation();
    void roomThatCannotFormCardNumber_data();
    void roomThatCannotFormCardNumber();
    void recordStoreFailureNeverStopsRequest();
    void byteOrderMark();
    void characterBeyondBmp();
    void concurrentRequestsForOneRoom();
    void readAndEraseNeverWaitForRecords();
    void verifyAfterWrite_data();
    void verifyAfterWrite();
    void implausibleTimes_data();
    void implausibleTimes();
    void stoppingListenerRefusesCardSteps_data();
    void stoppingListenerRefusesCardSteps();

private:
    // Writes Option.ini with these [DoorlockOption] lines and builds the program's objects.
    void start(const QByteArray& doorlockOptionLines, const TClock& clock);
    // Uses the member clock, which stands still at FixedNow.
    void start(const QByteArray& doorlockOptionLines) { start(doorlockOptionLines, m_clock); }
    TServed serve(const QString& request);
    // Re-reads the whole log file on each call, so the entries include everything written since
    // start, such as the line a failed database open writes.
    QStringList logEntries() const { return LogEntries(LogText(m_program->Log->FilePath())); }

    QString dbPath() const { return m_dir->filePath(u"Client.db"_s); }
    QList<QVariantList> rows(const QString& sql, const QVariantList& values = {});
    void seedRoom(const QString& roomKey, TDateTime time);
    QList<TDateTime> roomTimes(const QString& roomKey);
    QList<TIssueRecord> records();

    // The default clock for start. concurrentRequestsForOneRoom passes its own stepping clock
    // instead.
    TFixedClock m_clock{FixedNow};
    int m_storeWaitMs = 0;     // > 0: the store's lock and answer waits
    QByteArray m_encoderLines; // the [Encoder] section of Option.ini
    std::unique_ptr<QTemporaryDir> m_dir;
    // The current directory before init changed it, so cleanup can return there.
    QString m_oldDir;
    std::unique_ptr<TProgramObjectsFixture> m_program;
    // Built from m_program's objects, which is why cleanup resets it first.
    std::unique_ptr<TDoorlockMessageHandler> m_handler;
};

void tst_DoorlockMessageHandler::initTestCase()
{
    // As the running program does when its main window is created.
    DateTime::FixProcessFormats(TFormatSettings::Fixed());
    // Each test copies Client.db from this directory. Checking once here gives one clear message
    // instead of a failed copy in every test.
    QVERIFY2(QFile::exists(QDir(qEnvironmentVariable("DOORLOCK_BIN_DIR")).filePath(u"Client.db"_s)),
             "build/bin/Client.db is missing");
}

void tst_DoorlockMessageHandler::init()
{
    m_oldDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The encoder simulator keeps its files in the current directory.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const QString source = QDir(qEnvironmentVariable("DOORLOCK_BIN_DIR")).filePath(u"Client.db"_s);
    // A fresh copy per test, so rooms and records written by one test never reach the next.
    QVERIFY(QFile::copy(source, dbPath()));
    // The copy is made readable and writable by its owner, so the store can insert into it
    // whatever mode the source file has.
    QVERIFY(QFile(dbPath()).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

void tst_DoorlockMessageHandler::cleanup()
{
    // Reset here so values one test set are not written into the next test's Option.ini.
    m_storeWaitMs = 0;
    m_encoderLines.clear();
    // The handler goes before the program objects it was built from.
    m_handler.reset();
    m_program.reset();
    // The current directory leaves the temporary directory before that directory is removed.
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void tst_DoorlockMessageHandler::start(const QByteArray& doorlockOptionLines, const TClock& clock)
{
    const QString ini = m_dir->filePath(u"Option.ini"_s);
    // Both sections are written on every start, so m_encoderLines must be set before start is
    // called, as verifyAfterWrite and implausibleTimes do.
    Put(ini, "[DoorlockOption]\r\n" + doorlockOptionLines + "\r\n[Encoder]\r\n" + m_encoderLines +
                 "\r\n");
    TProgramObjectsFixture::TSetup setup;
    // The program objects take their time readings from this clock, not from the system clock.
    setup.Clock = &clock;
    setup.StoreWaitMs = m_storeWaitMs;
    m_program = std::make_unique<TProgramObjectsFixture>(m_dir->path(), setup);
    m_handler = std::make_unique<TDoorlockMessageHandler>(m_program->Objects);
}

TServed tst_DoorlockMessageHandler::serve(const QString& request)
{
    return Serve(*m_handler, request);
}

QList<QVariantList> tst_DoorlockMessageHandler::rows(const QString& sql, const QVariantList& values)
{
    return ClientDbRows(dbPath(), sql, values);
}

void tst_DoorlockMessageHandler::seedRoom(const QString& roomKey, TDateTime time)
{
    // Uses the same room key the handler uses, so the handler finds this row as the room's stored
    // time.
    rows(u"insert into T_Room(RoomNo, LastCheckInTime) values(?, ?)"_s, {roomKey, time});
}

QList<TDateTime> tst_DoorlockMessageHandler::roomTimes(const QString& roomKey)
{
    // The times are listed in rowid order, so a room inserted twice shows up as two entries. The
    // tests expect at most one.
    QList<TDateTime> times;
    for (const QVariantList& row :
         rows(u"select LastCheckInTime from T_Room where RoomNo=? order by rowid"_s, {roomKey}))
        times << row.at(0).toDouble();
    return times;
}

QList<TIssueRecord> tst_DoorlockMessageHandler::records()
{
    return IssueRecords(dbPath());
}

void tst_DoorlockMessageHandler::results_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("encoder");
    QTest::addColumn<QByteArray>("card"); // EncoderCard.txt before the request
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("answer");
    // The entries between "执行操作->" and "完成一次操作".
    QTest::addColumn<QStringList>("entries");

    // A default TIssue is room 0101 in building A with check-out 2024-03-07 12:00. The expected
    // card numbers join the check-out time as yyyymmddhhnn with the room digits: 202403071200 and
    // 0101 give 2024030712000101.
    const QString issue = TIssue().Text();
    const QString read = ReadCard();
    const QString erase = TDoorRequestText::Operation(u"EraseCard", u"7");
    // The simulator's card: the room, a count and the check-out time, separated by plus signs.
    const QByteArray card = "0101+1+2024-03-07 12:00:00\r\n";

    // Without options no room time and no record are written, so the log holds only the device
    // line and the room's result line.
    QTest::newRow("issue written")
        << QByteArray() << QByteArray() << QByteArray() << issue
        << Answer(u"200"_s, u"发卡成功"_s, u"2024030712000101"_s)
        << QStringList{u"发卡成功,卡号为:2024030712000101"_s, u"房间(0101)发卡成功"_s};
    // With the room store on, the new-room line comes after the device line, because a new card
    // stores its time only once the write has succeeded.
    QTest::newRow("issue written, room stored")
        << "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1"_ba << QByteArray() << QByteArray()
        << issue << Answer(u"200"_s, u"发卡成功"_s, u"2024030712000101"_s)
        << QStringList{u"发卡成功,卡号为:2024030712000101"_s, u"新建房间A010101"_s,
                       u"房间(0101)发卡成功"_s};
    // Both encoder failures give the same 500 answer. Only the value after the device failure text
    // differs between them.
    QTest::newRow("issue not written, encoder fails")
        << QByteArray() << "Result=0"_ba << QByteArray() << issue
        << Answer(u"500"_s, u"发卡失败"_s, u"0"_s)
        << QStringList{u"发卡失败0"_s, u"房间(0101)发卡失败"_s};
    QTest::newRow("issue not written, no card")
        << QByteArray() << "CardPresent=0"_ba << QByteArray() << issue
        << Answer(u"500"_s, u"发卡失败"_s, u"0"_s)
        << QStringList{u"发卡失败-2"_s, u"房间(0101)发卡失败"_s};
    // A read logs the data twice, empty first and then the card line. It also logs its success
    // text twice, once with ASCII and once with full-width comma and colon.
    QTest::newRow("read") << QByteArray() << QByteArray() << card << read
                          << Answer(u"200"_s, u"读卡成功"_s, u"2024030712000101"_s)
                          << QStringList{u"Data="_s, u"Data=0101+1+2024-03-07 12:00:00"_s,
                                         u"读卡成功,卡号为:2024030712000101"_s,
                                         u"读卡成功\uFF0C卡号为\uFF1A2024030712000101"_s};
    QTest::newRow("not read, blank card") << QByteArray() << QByteArray() << QByteArray() << read
                                          << Answer(u"500"_s, u"读卡失败"_s, u"0"_s)
                                          << QStringList{u"Data="_s, u"读卡失败"_s, u"读卡失败"_s};
    // The erase message ends in a blank, the same text tst_DoorAnswer pins as kept on the wire.
    QTest::newRow("erased") << QByteArray() << QByteArray() << card << erase
                            << Answer(u"200"_s, u"注销卡成功 "_s, u"0"_s)
                            << QStringList{u"注销成功"_s, u"注销卡成功"_s};
    QTest::newRow("not erased") << QByteArray() << "CardPresent=0"_ba << card << erase
                                << Answer(u"500"_s, u"注销卡失败 "_s, u"0"_s)
                                << QStringList{u"注销失败"_s, u"注销卡失败"_s};
}

void tst_DoorlockMessageHandler::results()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, encoder);
    QFETCH(QByteArray, card);
    QFETCH(QString, request);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, entries);

    start(options);
    if (!encoder.isEmpty())
        EncoderSettings(encoder);
    // Written to the current directory, the temporary one init set, so it never touches another
    // test's card.
    if (!card.isEmpty())
        Put(u"EncoderCard.txt"_s, card);

    const TServed served = serve(request);
    QVERIFY(!served.Threw);
    QCOMPARE(served.Output, answer);
    // The whole log must match: the received request with its line break, the start marker, the
    // row's entries and the end marker, with nothing else.
    QCOMPARE(logEntries(), QStringList{u"收到消息: \r\n"_s + request} << u"执行操作->"_s << entries
                                                                      << u"完成一次操作"_s);
}

void tst_DoorlockMessageHandler::copyFlag_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isCopy");

    // A flag counts as a copy when it reads as a nonzero decimal number, with spaces around it or
    // a final line break allowed, or when it is the word true in either case with no blanks. Here
    // the journal's kind field is 0.
    QTest::newRow("1") << u"1"_s << u"0"_s << true;
    QTest::newRow("true") << u"true"_s << u"0"_s << true;
    QTest::newRow("TRUE") << u"TRUE"_s << u"0"_s << true;
    QTest::newRow("-1") << u"-1"_s << u"0"_s << true;
    QTest::newRow("2.5") << u"2.5"_s << u"0"_s << true;
    QTest::newRow("trailing point") << u"1."_s << u"0"_s << true;
    QTest::newRow("leading point") << u".5"_s << u"0"_s << true;
    QTest::newRow("exponent") << u"1E-2"_s << u"0"_s << true;
    QTest::newRow("blanks around") << u"  1  "_s << u"0"_s << true;
    QTest::newRow("line break at the end") << u"1\n"_s << u"0"_s << true;
    // Every other text gives a new card, kind 1. That covers zero in any form, a lone point, an
    // exponent without digits, two numbers, hexadecimal, a leading tab, a blank before True, other
    // words and empty text.
    QTest::newRow("0") << u"0"_s << u"1"_s << false;
    QTest::newRow("+0") << u"+0"_s << u"1"_s << false;
    QTest::newRow("0e5") << u"0e5"_s << u"1"_s << false;
    QTest::newRow("point alone") << u"."_s << u"1"_s << false;
    QTest::newRow("exponent without digits") << u"1e"_s << u"1"_s << false;
    QTest::newRow("two numbers") << u"1 2"_s << u"1"_s << false;
    QTest::newRow("hexadecimal") << u"0x1"_s << u"1"_s << false;
    QTest::newRow("tab before") << u"\t1"_s << u"1"_s << false;
    QTest::newRow("True with a blank") << u" True"_s << u"1"_s << false;
    QTest::newRow("false") << u"false"_s << u"1"_s << false;
    QTest::newRow("yes") << u"yes"_s << u"1"_s << false;
    QTest::newRow("no") << u"no"_s << u"1"_s << false;
    QTest::newRow("empty") << QString() << u"1"_s << false;
}

void tst_DoorlockMessageHandler::copyFlag()
{
    QFETCH(QString, flag);
    QFETCH(QString, kind);
    QFETCH(bool, isCopy);

    // SaveDoorlockRecord=1, so records() holds the one record whose IsCopy is checked.
    start("SaveDoorlockRecord=1");
    TIssue issue;
    issue.IsCopy = flag;
    const TServed served = serve(issue.Text());
    QVERIFY(Succeeded(served.Output));
    const QStringList journal = SimulatorJournal();
    QCOMPARE(journal.size(), 1);
    // Every flag writes the same card apart from field 9, so the fixed prefix up to field 8 is
    // checked here and the kind separately.
    QVERIFY(journal.at(0).startsWith(u"W_Card|1|0101|000000000000|202403071200|1|1|0|7319|"_s));
    QCOMPARE(CardKind(journal.at(0)), kind);
    QCOMPARE(records().value(0).IsCopy, isCopy);
}

// The rule the record's start time should follow: the requested check-in minus DelayMinutes, the
// clock minus DelayMinutes, or the room's stored time unchanged.
enum class StartRule
{
    AdjustedCheckIn,
    NowMinusDelay,
    Stored
};
// What T_Room should hold for the room afterwards: no row, the seeded time unchanged, or one row
// with the card's start time.
enum class RoomAfter
{
    NoRow,
    StoredTime,
    StartTime
};
// Where the new-room log line must appear relative to the encoder's result line, if it appears at
// all.
enum class NewRoomLine
{
    None,
    BeforeWrite,
    AfterWrite
};
// Registered so the three enums can serve as QTest columns.
Q_DECLARE_METATYPE(StartRule)
Q_DECLARE_METATYPE(RoomAfter)
Q_DECLARE_METATYPE(NewRoomLine)

void tst_DoorlockMessageHandler::cardStartTime_data()
{
    QTest::addColumn<bool>("roomStore");
    QTest::addColumn<bool>("isCopy");
    QTest::addColumn<bool>("seeded"); // the room has a stored time before the request
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<StartRule>("rule");
    QTest::addColumn<RoomAfter>("roomAfter");
    QTest::addColumn<NewRoomLine>("newRoomLine");

    // With the room store off, every row starts at the requested check-in minus the delay, and
    // T_Room is left exactly as seeded, even for a copy card.
    QTest::newRow("off, new card") << false << false << true << false << StartRule::AdjustedCheckIn
                                   << RoomAfter::StoredTime << NewRoomLine::None;
    QTest::newRow("off, copy card") << false << true << true << false << StartRule::AdjustedCheckIn
                                    << RoomAfter::StoredTime << NewRoomLine::None;
    QTest::newRow("off, copy card, no stored time")
        << false << true << false << false << StartRule::AdjustedCheckIn << RoomAfter::NoRow
        << NewRoomLine::None;
    // With the store on, a new card starts at now minus the delay. It stores that time only after
    // a successful write, so a failed write leaves T_Room as it was.
    QTest::newRow("on, new card, no stored time")
        << true << false << false << false << StartRule::NowMinusDelay << RoomAfter::StartTime
        << NewRoomLine::AfterWrite;
    QTest::newRow("on, new card, stored time")
        << true << false << true << false << StartRule::NowMinusDelay << RoomAfter::StartTime
        << NewRoomLine::None;
    QTest::newRow("on, new card, write fails")
        << true << false << true << true << StartRule::NowMinusDelay << RoomAfter::StoredTime
        << NewRoomLine::None;
    QTest::newRow("on, new card, no stored time, write fails")
        << true << false << false << true << StartRule::NowMinusDelay << RoomAfter::NoRow
        << NewRoomLine::None;
    // A copy card with a stored time reuses it, written or not, and never changes it.
    QTest::newRow("on, copy card, stored time")
        << true << true << true << false << StartRule::Stored << RoomAfter::StoredTime
        << NewRoomLine::None;
    QTest::newRow("on, copy card, stored time, write fails")
        << true << true << true << true << StartRule::Stored << RoomAfter::StoredTime
        << NewRoomLine::None;
    // A copy card for a room without a time takes now minus the delay and inserts it before the
    // write, so the row stays even when the write fails.
    QTest::newRow("on, copy card, no stored time")
        << true << true << false << false << StartRule::NowMinusDelay << RoomAfter::StartTime
        << NewRoomLine::BeforeWrite;
    QTest::newRow("on, copy card, no stored time, write fails")
        << true << true << false << true << StartRule::NowMinusDelay << RoomAfter::StartTime
        << NewRoomLine::BeforeWrite;
}

void tst_DoorlockMessageHandler::cardStartTime()
{
    QFETCH(bool, roomStore);
    QFETCH(bool, isCopy);
    QFETCH(bool, seeded);
    QFETCH(bool, writeFails);
    QFETCH(StartRule, rule);
    QFETCH(RoomAfter, roomAfter);
    QFETCH(NewRoomLine, newRoomLine);

    start("DelayMinutes=15\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb="_ba +
          (roomStore ? "1" : "0"));
    TIssue issue;
    issue.IsCopy = isCopy ? u"1"_s : u"0"_s;
    // Seeded after start, on the same Client.db copy the store opened.
    if (seeded)
        seedRoom(issue.RoomKey(), StoredTime);
    if (writeFails)
        EncoderSettings("Result=0");

    const TServed served = serve(issue.Text());
    QVERIFY(!served.Threw);
    // A failed write still answers. Only the result code differs.
    QCOMPARE(Succeeded(served.Output), !writeFails);

    TDateTime expected = StoredTime;
    if (rule == StartRule::AdjustedCheckIn)
        expected = DateTime::AddMinutes(RequestedCheckIn, -15);
    else if (rule == StartRule::NowMinusDelay)
        expected = DateTime::AddMinutes(FixedNow, -15);
    // One record even for a failed write, since SaveDoorlockRecord=1 records each issue.
    const QList<TIssueRecord> written = records();
    QCOMPARE(written.size(), 1);
    QCOMPARE(Exact(written.at(0).LastCheckInTime), Exact(expected));
    // The stamps spell out the worked values: 14:00:00 minus 15 minutes is 13:45:00.000, and
    // 09:41:17.250 minus 15 minutes is 09:26:17.250.
    if (rule != StartRule::Stored)
        QCOMPARE(Stamp(written.at(0).LastCheckInTime), rule == StartRule::AdjustedCheckIn
                                                           ? u"2024-03-05 13:45:00.000"_s
                                                           : u"2024-03-05 09:26:17.250"_s);

    QList<TDateTime> expectedRoom;
    if (roomAfter == RoomAfter::StoredTime)
        expectedRoom = {StoredTime};
    else if (roomAfter == RoomAfter::StartTime)
        expectedRoom = {expected};
    // QCOMPARE on doubles is fuzzy, so the times go through Exact and are compared as strings,
    // which catches a change in the last bits of the day fraction.
    QList<QString> exactRoom;
    for (TDateTime time : roomTimes(issue.RoomKey()))
        exactRoom << Exact(time);
    QList<QString> exactExpected;
    for (TDateTime time : expectedRoom)
        exactExpected << Exact(time);
    QCOMPARE(exactRoom, exactExpected);

    const QStringList entries = logEntries();
    const qsizetype newRoom = entries.indexOf(u"新建房间"_s + issue.RoomKey());
    // Matches the device line of either outcome, success with its card number or the failed write.
    const qsizetype device =
        entries.indexOf(QRegularExpression(u"^发卡(成功,卡号为:\\d+|失败0)$"_s));
    // The received and start entries always come first, so a found device line is never at index
    // 0.
    QVERIFY(device > 0);
    switch (newRoomLine) {
    case NewRoomLine::None:
        QCOMPARE(newRoom, -1);
        break;
    case NewRoomLine::BeforeWrite:
        QVERIFY(newRoom >= 0 && newRoom < device);
        break;
    case NewRoomLine::AfterWrite:
        QVERIFY(newRoom > device);
        break;
    }
}

void tst_DoorlockMessageHandler::roomStoreOffNeverTouchesRooms()
{
    // Without the room table every read or write of a room time would log the database's error.
    start("UseNativeDoorlockDb=0\r\nSaveDoorlockRecord=1");
    rows(u"drop table T_Room"_s);
    const TIssue issue;
    // Both kinds of card are sent, because a copy card is the one that would read the stored time.
    for (const TIssue& request : {issue, CopyOf(issue)}) {
        const TServed served = serve(request.Text());
        QVERIFY(Succeeded(served.Output));
    }
    const QStringList once = {u"执行操作->"_s, u"发卡成功,卡号为:2024030712000101"_s,
                              u"房间(0101)发卡成功"_s, u"完成一次操作"_s};
    // Each request logs the same four entries after its received line, and both records are still
    // written without T_Room.
    QCOMPARE(logEntries(), QStringList{u"收到消息: \r\n"_s + issue.Text()}
                               << once << u"收到消息: \r\n"_s + CopyOf(issue).Text() << once);
    QCOMPARE(records().size(), 2);
}

void tst_DoorlockMessageHandler::delayMinutes2OnCardEnd()
{
    // DelayMinutes2 moves the card's end: 2024-03-05 12:00 plus 30 minutes gives 12:30. That shows
    // in the card number, in the journal's end field and in the record's CheckOutTime.
    start("DelayMinutes2=30\r\nSaveDoorlockRecord=1");
    TIssue issue;
    issue.CheckOutDate = u"2024-03-05"_s;
    issue.CheckOutTime = u"12:00:00"_s;
    const TServed served = serve(issue.Text());
    QCOMPARE(served.Output, Answer(u"200"_s, u"发卡成功"_s, u"2024030512300101"_s));
    QCOMPARE(SimulatorJournal(),
             QStringList{u"W_Card|1|0101|000000000000|202403051230|1|1|0|7319|1|1"_s});
    QCOMPARE(Stamp(records().value(0).CheckOutTime), u"2024-03-05 12:30:00.000"_s);
}

void tst_DoorlockMessageHandler::issueRecord_data()
{
    QTest::addColumn<bool>("roomStore");
    QTest::addColumn<bool>("isCopy");
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<QString>("cardNo");
    QTest::addColumn<QString>("lastCheckIn");

    // lastCheckIn follows the room store. Off, it is the requested check-in minus 15 minutes,
    // 13:45:00. On, it is the clock minus 15 minutes, 09:26:17.250, whether or not the card was
    // written.
    QTest::newRow("new card written, room store off")
        << false << false << false << u"2024030712300101"_s << u"2024-03-05 13:45:00.000"_s;
    QTest::newRow("copy card written, room store on")
        << true << true << false << u"2024030712300101"_s << u"2024-03-05 09:26:17.250"_s;
    // A failed write records CardNo 0 but keeps every other field.
    QTest::newRow("new card not written, room store off")
        << false << false << true << u"0"_s << u"2024-03-05 13:45:00.000"_s;
    QTest::newRow("new card not written, room store on")
        << true << false << true << u"0"_s << u"2024-03-05 09:26:17.250"_s;
    QTest::newRow("copy card not written, room store on")
        << true << true << true << u"0"_s << u"2024-03-05 09:26:17.250"_s;
}

void tst_DoorlockMessageHandler::issueRecord()
{
    QFETCH(bool, roomStore);
    QFETCH(bool, isCopy);
    QFETCH(bool, writeFails);
    QFETCH(QString, cardNo);
    QFETCH(QString, lastCheckIn);

    start("DelayMinutes=15\r\nDelayMinutes2=30\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb="_ba +
          (roomStore ? "1" : "0"));
    if (writeFails)
        EncoderSettings("Result=0");
    TIssue issue;
    // Each field the record copies from the request gets a distinct value, so a field taken from
    // the wrong place shows.
    issue.RegisterId = u"R-2024-0042"_s;
    issue.BuildingCode = u"B2"_s;
    issue.FloorCode = u"03"_s;
    issue.GuestName = u"李四 Li Si"_s;
    issue.IsCopy = isCopy ? u"1"_s : u"0"_s;
    const TServed served = serve(issue.Text());
    // contains rather than an exact match, because success and failure answers differ in more than
    // the number.
    QVERIFY(served.Output.contains(QByteArray("<CardNo>" + cardNo.toUtf8() + "</CardNo>")));

    const QList<TIssueRecord> written = records();
    QCOMPARE(written.size(), 1);
    const TIssueRecord& record = written.at(0);
    QCOMPARE(record.RegisterId, u"R-2024-0042"_s);
    QCOMPARE(record.CardNo, cardNo);
    // The room key joins building, floor and room: B2, 03 and 0101.
    QCOMPARE(record.RoomNo, u"B2030101"_s);
    QCOMPARE(record.CardType, 1);
    QCOMPARE(Stamp(record.LastCheckInTime), lastCheckIn);
    // In every row CheckInTime is the requested check-in minus DelayMinutes, even when
    // LastCheckInTime follows the clock.
    QCOMPARE(Exact(record.CheckInTime), Exact(DateTime::AddMinutes(RequestedCheckIn, -15)));
    QCOMPARE(Stamp(record.CheckInTime), u"2024-03-05 13:45:00.000"_s);
    // The end keeps DelayMinutes2: 2024-03-07 12:00 plus 30 minutes.
    QCOMPARE(Stamp(record.CheckOutTime), u"2024-03-07 12:30:00.000"_s);
    QCOMPARE(record.IsCopy, isCopy);
    QCOMPARE(record.GuestName, u"李四 Li Si"_s);
    // The operating time is the clock reading itself, with no delay applied.
    QCOMPARE(Exact(record.OpratingTime), Exact(FixedNow));
}

void tst_DoorlockMessageHandler::unreadableXml_data()
{
    QTest::addColumn<QString>("request");

    // Each row fails to parse as XML, which HandleMessage reports by throwing instead of
    // answering.
    QTest::newRow("no element") << u"IssueCard"_s;
    QTest::newRow("close tag does not match") << u"<R type=\"ReadCard\"><a>1</b></R>"_s;
    QTest::newRow("element still open") << u"<R type=\"EraseCard\"><a>1</a>"_s;
    QTest::newRow("< at the very end") << u"<R type=\"ReadCard\"/><"_s;
}

void tst_DoorlockMessageHandler::unreadableXml()
{
    QFETCH(QString, request);

    start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1");
    const TServed served = serve(request);
    QVERIFY(served.Threw);
    QVERIFY(served.Output.isEmpty());
    // Only the received line is logged, because the request is refused before the start marker.
    QCOMPARE(logEntries(), QStringList{u"收到消息: \r\n"_s + request});
    QVERIFY(SimulatorJournal().isEmpty());
}

void tst_DoorlockMessageHandler::emptyRequest()
{
    start(QByteArray());
    // An empty request goes the same way as unreadable XML: it throws, sends no answer and logs
    // only the received line.
    const TServed served = serve(QString());
    QVERIFY(served.Threw);
    QVERIFY(served.Output.isEmpty());
    QCOMPARE(logEntries(), QStringList{u"收到消息: \r\n"_s});
    QVERIFY(SimulatorJournal().isEmpty());
}

void tst_DoorlockMessageHandler::unreadableIssueCard_data()
{
    QTest::addColumn<QString>("request");

    TIssue issue;
    issue.IsCopy = u"1"_s; // a copy card for a room without a time would add the room
    QString tenPositions = issue.Text();
    // Dropping the RequestID element leaves the ten fields the row is named for.
    tenPositions.remove(u"<RequestID>7</RequestID>"_s);
    QTest::newRow("ten positions") << tenPositions;
    QTest::newRow("no positions") << u"<R type=\"IssueCard\"></R>"_s;
    TIssue badDate = issue;
    // Month 13 cannot be read.
    badDate.CheckInDate = u"2024-13-05"_s;
    QTest::newRow("check-in date unreadable") << badDate.Text();
    TIssue badTime = issue;
    // Hour 25 cannot be read.
    badTime.CheckOutTime = u"25:00"_s;
    QTest::newRow("check-out time unreadable") << badTime.Text();
    TIssue badCheckOut = issue;
    badCheckOut.CheckOutDate = u"tomorrow"_s;
    QTest::newRow("check-out date unreadable") << badCheckOut.Text();
}

void tst_DoorlockMessageHandler::unreadableIssueCard()
{
    QFETCH(QString, request);

    start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1");
    const TServed served = serve(request);
    // Refused before the encoder, with the failure answer and the reason in the log.
    QVERIFY(!served.Threw);
    QCOMPARE(served.Output, Answer(u"500"_s, u"发卡失败"_s, u"0"_s));
    const QStringList entries = logEntries();
    // Five entries: received, start, the reason, the room's failure line and the end marker.
    QCOMPARE(entries.size(), 5);
    QCOMPARE(entries.mid(0, 2), QStringList({u"收到消息: \r\n"_s + request, u"执行操作->"_s}));
    // Only the fixed part of the reason is checked. The text after it comes from whatever step
    // refused the value.
    QVERIFY2(entries[2].contains(u")发卡无法执行："_s), qPrintable(entries[2]));
    QVERIFY(entries[3].endsWith(u")发卡失败"_s));
    QCOMPARE(entries[4], u"完成一次操作"_s);
    QVERIFY(SimulatorJournal().isEmpty());
    // The copy flag set in the data would have inserted a room time, so an empty T_Room shows the
    // refusal came before any store access.
    QVERIFY(rows(u"select * from T_Room"_s).isEmpty());
    QVERIFY(records().isEmpty());
}

void tst_DoorlockMessageHandler::cardStepThatThrows_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("cardLine"); // what the encoder reads
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("entries"); // between "执行操作->" and "完成一次操作"

    // A card date outside the yyyy-mm-dd hh:nn:ss pattern makes the read step throw. The handler
    // logs the exception text after its read prefix and answers 500 instead of throwing.
    QTest::newRow("read, card line of another library's date format")
        << QByteArray() << "CardLine=0101+1+02/01/2030 12:00"_ba << ReadCard()
        << Answer(u"500"_s, u"读卡失败"_s, u"0"_s)
        << QStringList{u"Data="_s, u"Data=0101+1+02/01/2030 12:00"_s,
                       u"读卡无法执行：'02/01/2030 12:00' is not a valid date and time"_s,
                       u"读卡失败"_s};
    // Two plus-separated fields instead of three.
    QTest::newRow("read, card line without its count")
        << QByteArray() << "CardLine=0101+2030-01-02 12:00:00"_ba << ReadCard()
        << Answer(u"500"_s, u"读卡失败"_s, u"0"_s)
        << QStringList{u"Data="_s, u"Data=0101+2030-01-02 12:00:00"_s,
                       u"读卡无法执行：Card data \"0101+2030-01-02 12:00:00\" has fewer than "
                       u"three fields"_s,
                       u"读卡失败"_s};
    TIssue lastDay;
    lastDay.CheckOutDate = u"9999-12-31"_s;
    lastDay.CheckOutTime = u"23:59"_s;
    // 9999-12-31 23:59 plus DelayMinutes2=60 lands past the end of year 9999, so computing the
    // card's end throws and the issue is answered with 500.
    QTest::newRow("issue, check-out pushed past the last date")
        << "DelayMinutes2=60"_ba << QByteArray() << lastDay.Text()
        << Answer(u"500"_s, u"发卡失败"_s, u"0"_s)
        << QStringList{u"房间(0101)发卡无法执行：Invalid date-time value 2958466.0409722221"_s,
                       u"房间(0101)发卡失败"_s};
}

void tst_DoorlockMessageHandler::cardStepThatThrows()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, cardLine);
    QFETCH(QString, request);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, entries);

    start(options);
    // Each row starts from a written card, so only the row's CardLine override or its options
    // cause the failure.
    Put(u"EncoderCard.txt"_s, "0101+1+2024-03-07 12:00:00\r\n");
    if (!cardLine.isEmpty())
        EncoderSettings(cardLine);
    const TServed served = serve(request);
    QVERIFY(!served.Threw);
    QCOMPARE(served.Output, answer);
    QCOMPARE(logEntries(), QStringList{u"收到消息: \r\n"_s + request} << u"执行操作->"_s << entries
                                                                      << u"完成一次操作"_s);
}

void tst_DoorlockMessageHandler::typeNamesNoOperation_data()
{
    QTest::addColumn<QString>("request");

    // The type must match an operation name exactly, in case and without blanks. Anything else is
    // no operation at all.
    QTest::newRow("unknown type") << u"<R type=\"WriteCard\"/>"_s;
    QTest::newRow("empty type") << u"<R type=\"\"/>"_s;
    QTest::newRow("blank type") << u"<R type=\"  \"/>"_s;
    QTest::newRow("no type") << u"<R kind=\"ReadCard\"/>"_s;
    // A full issue request with only its type lowered is still ignored.
    QTest::newRow("lower case") << TIssue().Text().replace(u"IssueCard"_s, u"issuecard"_s);
    QTest::newRow("erase in capitals") << u"<R type=\"ERASECARD\"/>"_s;
}

void tst_DoorlockMessageHandler::typeNamesNoOperation()
{
    QFETCH(QString, request);

    start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1");
    const TServed served = serve(request);
    QVERIFY(!served.Threw);
    // No operation means no answer at all, not even a 500, although the start and end markers are
    // logged.
    QVERIFY(served.Output.isEmpty());
    QCOMPARE(logEntries(),
             QStringList({u"收到消息: \r\n"_s + request, u"执行操作->"_s, u"完成一次操作"_s}));
    QVERIFY(SimulatorJournal().isEmpty());
    QVERIFY(records().isEmpty());
}

void tst_DoorlockMessageHandler::roomThatCannotFormCardNumber_data()
{
    QTest::addColumn<QString>("room");

    // The room must be digits only, without blanks, and few enough to fit the card number. Eight
    // digits are too many.
    QTest::newRow("blanks around the digits") << u" 0101 "_s;
    QTest::newRow("letter") << u"01A"_s;
    QTest::newRow("too many digits") << u"01234567"_s;
}

void tst_DoorlockMessageHandler::roomThatCannotFormCardNumber()
{
    QFETCH(QString, room);

    start("SaveDoorlockRecord=1");
    TIssue issue;
    issue.RoomNo = room;
    const TServed served = serve(issue.Text());
    QVERIFY(!served.Threw);
    QCOMPARE(served.Output, Answer(u"500"_s, u"发卡失败"_s, u"0"_s));
    // Refused before the encoder, yet the record is still written with CardNo 0.
    QVERIFY(SimulatorJournal().isEmpty());
    // mid(2) skips the received and start entries.
    QCOMPARE(logEntries().mid(2),
             QStringList({u"发卡失败,房号无法构成卡号:"_s + room,
                          u"房间("_s + room + u")发卡失败"_s, u"完成一次操作"_s}));
    const QList<TIssueRecord> written = records();
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.at(0).CardNo, u"0"_s);
    // Building A, floor 01 and the room text exactly as sent, blanks included.
    QCOMPARE(written.at(0).RoomNo, u"A01"_s + room);
}

void tst_DoorlockMessageHandler::recordStoreFailureNeverStopsRequest()
{
    // With Client.db gone the store cannot open, which logs one line during start.
    QVERIFY(QFile::remove(dbPath()));
    start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1");
    const qsizetype openError = logEntries().size();
    QCOMPARE(openError, 1); // the failed open

    // A copy card, so the request also reads and inserts a room time, the two room failures
    // counted below.
    const TIssue copy = CopyOf(TIssue());
    const TServed issued = serve(copy.Text());
    QVERIFY(!issued.Threw);
    QCOMPARE(issued.Output, Answer(u"200"_s, u"发卡成功"_s, u"2024030712000101"_s));
    const QStringList entries = logEntries().mid(openError);
    // The room read, the room insert and the record each fail and log the database's message;
    // the request goes on as if they had worked.
    QCOMPARE(entries.size(), 8);
    QCOMPARE(entries.at(1), u"执行操作->"_s);
    QCOMPARE(entries.at(4), u"发卡成功,卡号为:2024030712000101"_s);
    QCOMPARE(entries.mid(6), QStringList({u"房间(0101)发卡成功"_s, u"完成一次操作"_s}));
    // These are the database's own messages, so they are checked only for being present and for
    // not being the new-room line.
    for (const QString& error : {entries.at(2), entries.at(3), entries.at(5)}) {
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.startsWith(u"新建房间"_s), qPrintable(error));
    }

    // Later requests of both kinds still succeed after the failures.
    QVERIFY(Succeeded(serve(TIssue().Text()).Output));
    QVERIFY(Succeeded(serve(ReadCard()).Output));
    // The failing store never created the database file.
    QVERIFY(!QFile::exists(dbPath()));
}

void tst_DoorlockMessageHandler::byteOrderMark()
{
    start("SaveDoorlockRecord=1");
    const QString request = TIssue().Text();
    const TServed plain = serve(request);
    // The same request with a leading U+FEFF must give the same answer, journal line and record as
    // without it.
    const TServed marked = serve(QChar(0xFEFF) + request);
    QVERIFY(!marked.Threw);
    QVERIFY(Succeeded(plain.Output));
    QCOMPARE(marked.Output, plain.Output);
    const QStringList journal = SimulatorJournal();
    QCOMPARE(journal.size(), 2);
    QCOMPARE(journal.at(1), journal.at(0));
    const QList<TIssueRecord> written = records();
    QCOMPARE(written.size(), 2);
    QCOMPARE(written.at(1).RoomNo, written.at(0).RoomNo);
    QCOMPARE(written.at(1).GuestName, written.at(0).GuestName);
}

void tst_DoorlockMessageHandler::characterBeyondBmp()
{
    start("SaveDoorlockRecord=1");
    TIssue issue;
    // Two of these characters lie outside the Basic Multilingual Plane and take two UTF-16 units
    // each. The name must come back from the record unchanged.
    issue.GuestName = u"王\U0001F600𠀀"_s;
    const TServed served = serve(issue.Text());
    QVERIFY(Succeeded(served.Output));
    QCOMPARE(records().value(0).GuestName, u"王\U0001F600𠀀"_s);
}

void tst_DoorlockMessageHandler::concurrentRequestsForOneRoom()
{
    // Each reading is one minute later than the one before, so every card time is distinct.
    TFixedClock clock(FixedNow);
    clock.StepEachReading(1);
    start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=5", clock);
    // A slow encoder leaves room for the other thread to step in between store and encoder.
    EncoderSettings("DelayMs=20");
    const TIssue issue;
    // Copy cards first: both threads find the room without a time at the start.
    const std::vector<QString> requests = {CopyOf(issue).Text(), issue.Text(), CopyOf(issue).Text(),
                                           issue.Text()};
    // Atomic because both threads increment it.
    std::atomic<int> answered{0};
    auto client = [&] {
        for (const QString& request : requests) {
            if (Succeeded(Serve(*m_handler, request).Output))
                ++answered;
        }
    };
    std::thread first(client);
    std::thread second(client);
    first.join();
    second.join();
    // Two threads times four requests, and every one must succeed.
    QCOMPARE(answered.load(), 8);

    // Replayed in the order the records were made, each copy card starts at the room's time
    // as the card steps before it left it.
    QList<TIssueRecord> written = records();
    QCOMPARE(written.size(), 8);
    // OpratingTime differs for every record because the clock steps on each reading, so sorting by
    // it replays the order of the card steps.
    std::sort(written.begin(), written.end(), [](const TIssueRecord& a, const TIssueRecord& b) {
        return a.OpratingTime < b.OpratingTime;
    });
    bool roomKnown = false;
    TDateTime roomTime = 0;
    // A copy card must start at the time the record before it left. A copy card that comes first
    // has nothing to compare with and is skipped.
    for (const TIssueRecord& record : written) {
        if (record.IsCopy && roomKnown)
            QCOMPARE(Exact(record.LastCheckInTime), Exact(roomTime));
        roomTime = record.LastCheckInTime;
        roomKnown = true;
    }
    const QList<TDateTime> room = roomTimes(issue.RoomKey());
    // One T_Room row and one new-room line: the two threads must not both insert the room.
    QCOMPARE(room.size(), 1);
    QCOMPARE(Exact(room.at(0)), Exact(roomTime));
    QCOMPARE(logEntries().count(u"新建房间"_s + issue.RoomKey()), 1);
}

void tst_DoorlockMessageHandler::readAndEraseNeverWaitForRecords()
{
    // The store waits as long as another program holds the database. A card's answer waits for
    // its records; the encoder, and so the requests behind the card, do not.
    m_storeWaitMs = 600000;
    start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1");
    const QString holderName = u"holder"_s;
    {
        // A second connection holds an exclusive transaction, so every store access by the handler
        // waits up to m_storeWaitMs.
        QSqlDatabase holder = QSqlDatabase::addDatabase(u"QSQLITE"_s, holderName);
        holder.setDatabaseName(dbPath());
        QVERIFY(holder.open());
        QVERIFY(QSqlQuery(holder).exec(u"BEGIN EXCLUSIVE"_s));
    }
    TServed issue;
    TServed read;
    TServed erase;
    std::atomic<bool> answered{false};
    std::atomic<bool> issueAnswered{false};
    // On its own thread because its answer waits for the locked store.
    std::thread newCard([&] {
        issue = serve(TIssue().Text());
        issueAnswered = true;
    });
    std::thread others;
    // Whatever happens below, the database is let go and the threads end.
    auto release = qScopeGuard([&] {
        QSqlQuery(QSqlDatabase::database(holderName, false)).exec(u"ROLLBACK"_s);
        newCard.join();
        if (others.joinable())
            others.join();
        QSqlDatabase::database(holderName, false).close();
        QSqlDatabase::removeDatabase(holderName);
    });
    // The card is written; its records wait for the store.
    QTRY_VERIFY_WITH_TIMEOUT(logEntries().contains(u"发卡成功,卡号为:2024030712000101"_s), 60000);
    // Started only after the card was written, so the read and erase come behind an issue whose
    // records are still pending.
    others = std::thread([&] {
        read = serve(u"<R type=\"ReadCard\"/>"_s);
        erase = serve(u"<R type=\"EraseCard\"/>"_s);
        answered = true;
    });
    // Both must be answered while the exclusive lock is still held.
    QTRY_VERIFY2_WITH_TIMEOUT(answered.load(), "ReadCard waited for the record store", 60000);
    // Any result code will do for the read. Only its having been answered matters.
    QVERIFY(read.Output.contains("<ResultCode>"));
    QVERIFY(erase.Output.contains("<ResultCode>200</ResultCode>"));
    // The issue is still waiting for its records at this point.
    QVERIFY(!issueAnswered);

    // The normal path releases the lock itself so the checks below can run after it. dismiss keeps
    // the guard from doing the same steps again.
    release.dismiss();
    QSqlQuery(QSqlDatabase::database(holderName, false)).exec(u"ROLLBACK"_s);
    newCard.join();
    others.join();
    QSqlDatabase::database(holderName, false).close();
    QSqlDatabase::removeDatabase(holderName);
    // Once the lock is gone, the issue answers 200 and writes its one record.
    QVERIFY(issue.Output.contains("<ResultCode>200</ResultCode>"));
    QCOMPARE(records().size(), 1);
}

void tst_DoorlockMessageHandler::verifyAfterWrite_data()
{
    QTest::addColumn<QByteArray>("encoderOptions");
    QTest::addColumn<QByteArray>("simulator");
    QTest::addColumn<QByteArray>("answer");
    // The entries between "执行操作->" and "完成一次操作".
    QTest::addColumn<QStringList>("entries");

    // Makes the read-back return a card for room 0102 instead of 0101.
    const QByteArray otherRoom = "CardLine=0102+1+2024-03-07 12:00:00"_ba;
    const QByteArray written = Answer(u"200"_s, u"发卡成功"_s, u"2024030712000101"_s);
    const QByteArray failed = Answer(u"500"_s, u"发卡失败"_s, u"0"_s);
    const QStringList today{u"发卡成功,卡号为:2024030712000101"_s, u"房间(0101)发卡成功"_s};
    // Off, or set to 0, no read-back happens, so a differing card goes unnoticed.
    QTest::newRow("off") << QByteArray() << QByteArray() << written << today;
    QTest::newRow("off, card reads back differently")
        << QByteArray() << otherRoom << written << today;
    QTest::newRow("set to 0") << "VerifyAfterWrite=0"_ba << otherRoom << written << today;
    // On, the read-back logs as a ReadCard does, before the issue's own two lines.
    QTest::newRow("on, card reads back as written")
        << "VerifyAfterWrite=1"_ba << QByteArray() << written
        << QStringList{u"Data="_s, u"Data=0101+1+2024-03-07 12:00:00"_s,
                       u"读卡成功,卡号为:2024030712000101"_s, today[0], today[1]};
    // A differing read-back turns the answer into 500. The device success line is not logged, and
    // the mismatch with both numbers stands before the room's failure line.
    QTest::newRow("on, card reads back differently")
        << "VerifyAfterWrite=1"_ba << otherRoom << failed
        << QStringList{u"Data="_s, u"Data=0102+1+2024-03-07 12:00:00"_s,
                       u"读卡成功,卡号为:2024030712000102"_s,
                       u"written but reads back differently: written 2024030712000101, read "
                       u"2024030712000102"_s,
                       u"房间(0101)发卡失败"_s};
    // A blank read-back has no number, so the mismatch shows a pair of quotes.
    QTest::newRow("on, card reads back blank")
        << "VerifyAfterWrite=1"_ba
        << "CardLine="_ba << failed
        << QStringList{u"Data="_s, u"Data="_s,
                       u"written but reads back differently: written 2024030712000101, read "
                       u"\"\""_s,
                       u"房间(0101)发卡失败"_s};
}

void tst_DoorlockMessageHandler::verifyAfterWrite()
{
    QFETCH(QByteArray, encoderOptions);
    QFETCH(QByteArray, simulator);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, entries);

    // Must be set before start, which writes it into the [Encoder] section.
    m_encoderLines = encoderOptions;
    start("SaveDoorlockRecord=1");
    if (!simulator.isEmpty())
        EncoderSettings(simulator);
    const QString request = TIssue().Text();
    const TServed served = serve(request);
    QVERIFY(!served.Threw);
    QCOMPARE(served.Output, answer);
    QCOMPARE(logEntries(), QStringList{u"收到消息: \r\n"_s + request} << u"执行操作->"_s << entries
                                                                      << u"完成一次操作"_s);
    // The record keeps the number only of a card that passed.
    const QList<TIssueRecord> stored = records();
    QCOMPARE(stored.size(), 1);
    // The record keeps the written number only when the answer succeeded, and 0 after a mismatch.
    QCOMPARE(stored[0].CardNo, Succeeded(answer) ? u"2024030712000101"_s : u"0"_s);
}

void tst_DoorlockMessageHandler::implausibleTimes_data()
{
    QTest::addColumn<QByteArray>("encoderOptions");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("cardNo");  // of a card that is written
    QTest::addColumn<QString>("refusal"); // the log's reason when refused

    const QByteArray on = "RefuseImplausibleTimes=1"_ba;
    // Empty dates read as day zero, 1899-12-30, so the card number starts 18991230 and the times
    // keep their clock part.
    TIssue noDates;
    noDates.CheckInDate = QString();
    noDates.CheckOutDate = QString();
    TIssue noCheckOutDate;
    noCheckOutDate.CheckOutDate = QString();
    TIssue backwards;
    backwards.CheckOutDate = u"2024-03-04"_s;
    TIssue sameTime;
    sameTime.CheckOutDate = u"2024-03-05"_s;
    sameTime.CheckOutTime = u"14:00:00"_s;
    TIssue year; // 366 days and a minute
    year.CheckOutDate = u"2025-03-06"_s;
    year.CheckOutTime = u"14:01:00"_s;
    TIssue fullYear; // 366 days exactly
    fullYear.CheckOutDate = u"2025-03-06"_s;
    fullYear.CheckOutTime = u"14:00:00"_s;
    const QString plain = TIssue().Text();

    // Off, the request is written as asked, however it reads.
    QTest::newRow("off, no dates")
        << QByteArray() << noDates.Text() << u"1899123012000101"_s << QString();
    QTest::newRow("off, backwards")
        << QByteArray() << backwards.Text() << u"2024030412000101"_s << QString();
    QTest::newRow("off, longer than a year")
        << QByteArray() << year.Text() << u"2025030614010101"_s << QString();
    // 0 counts as off.
    QTest::newRow("set to 0, no dates")
        << "RefuseImplausibleTimes=0"_ba << noDates.Text() << u"1899123012000101"_s << QString();
    QTest::newRow("on, plain stay") << on << plain << u"2024030712000101"_s << QString();
    // Exactly 366 days is allowed. Only a longer stay is refused.
    QTest::newRow("on, 366 days") << on << fullYear.Text() << u"2025030614000101"_s << QString();
    // The refusal texts print both times, with a missing date shown as 1899-12-30.
    QTest::newRow("on, no dates")
        << on << noDates.Text() << QString()
        << u"入住或退房时间没有日期，入住1899-12-30 14:00:00，退房1899-12-30 12:00:00"_s;
    QTest::newRow("on, no check-out date")
        << on << noCheckOutDate.Text() << QString()
        << u"入住或退房时间没有日期，入住2024-03-05 14:00:00，退房1899-12-30 12:00:00"_s;
    QTest::newRow("on, backwards")
        << on << backwards.Text() << QString()
        << u"退房时间不晚于入住时间，入住2024-03-05 14:00:00，退房2024-03-04 12:00:00"_s;
    // A check-out equal to the check-in is refused, not only an earlier one.
    QTest::newRow("on, check-out at check-in")
        << on << sameTime.Text() << QString()
        << u"退房时间不晚于入住时间，入住2024-03-05 14:00:00，退房2024-03-05 14:00:00"_s;
    QTest::newRow("on, 366 days and a minute")
        << on << year.Text() << QString()
        << u"住宿超过366天，入住2024-03-05 14:00:00，退房2025-03-06 14:01:00"_s;
    // MaxStayDays lowers the limit. 14:00 on the 5th to 12:00 on the 7th is 1 day and 22 hours:
    // over 1 day, within 2.
    QTest::newRow("on, longer than MaxStayDays")
        << on + "\r\nMaxStayDays=1" << plain << QString()
        << u"住宿超过1天，入住2024-03-05 14:00:00，退房2024-03-07 12:00:00"_s;
    QTest::newRow("on, within MaxStayDays")
        << on + "\r\nMaxStayDays=2" << plain << u"2024030712000101"_s << QString();
    // A MaxStayDays below 1 falls back to 366, so the full-year stay is written.
    QTest::newRow("on, MaxStayDays below 1 keeps 366")
        << on + "\r\nMaxStayDays=0" << fullYear.Text() << u"2025030614000101"_s << QString();
}

void tst_DoorlockMessageHandler::implausibleTimes()
{
    QFETCH(QByteArray, encoderOptions);
    QFETCH(QString, request);
    QFETCH(QString, cardNo);
    QFETCH(QString, refusal);

    m_encoderLines = encoderOptions;
    // Room store on, so a written card logs the new-room line and a refused one must leave T_Room
    // empty.
    start("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1");
    const TServed served = serve(request);
    QVERIFY(!served.Threw);
    if (refusal.isEmpty()) {
        QCOMPARE(served.Output, Answer(u"200"_s, u"发卡成功"_s, cardNo));
        QCOMPARE(logEntries().mid(2),
                 (QStringList{u"发卡成功,卡号为:"_s + cardNo, u"新建房间A010101"_s,
                              u"房间(0101)发卡成功"_s, u"完成一次操作"_s}));
        QCOMPARE(SimulatorJournal().size(), 1);
        QCOMPARE(records().size(), 1);
    } else {
        QCOMPARE(served.Output, Answer(u"500"_s, u"发卡失败"_s, u"0"_s));
        QCOMPARE(logEntries(), (QStringList{u"收到消息: \r\n"_s + request, u"执行操作->"_s,
                                            u"房间(0101)拒绝发卡："_s + refusal,
                                            u"房间(0101)发卡失败"_s, u"完成一次操作"_s}));
        // Refused before anything: no encoder call, no room time, no record.
        QVERIFY(SimulatorJournal().isEmpty());
        QVERIFY(rows(u"select * from T_Room"_s).isEmpty());
        QVERIFY(records().isEmpty());
    }
}

void tst_DoorlockMessageHandler::stoppingListenerRefusesCardSteps_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");
    const TIssue issue;
    QTest::newRow("IssueCard") << issue.Text() << Answer(u"500"_s, u"发卡失败"_s, u"0"_s)
                               << u"房间(0101)发卡失败"_s;
    QTest::newRow("ReadCard") << ReadCard() << Answer(u"500"_s, u"读卡失败"_s, u"0"_s)
                              << u"读卡失败"_s;
    QTest::newRow("EraseCard") << TDoorRequestText::Operation(u"EraseCard", u"7")
                               << Answer(u"500"_s, u"注销卡失败 "_s, u"0"_s) << u"注销卡失败"_s;
}

// The listener is stopping: a card request hears at once that nothing was done, and the
// encoder is never called.
void tst_DoorlockMessageHandler::stoppingListenerRefusesCardSteps()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    start("SaveDoorlockRecord=1");
    // With the queue closed before the request, the handler logs its notice and answers with the
    // operation's usual failure without queuing a card step.
    m_program->Objects.EncoderQueue->Close();
    QCOMPARE(serve(request).Output, answer);
    QCOMPARE(SimulatorJournal(), QStringList());
    QCOMPARE(logEntries(),
             QStringList({u"收到消息: \r\n"_s + request, u"执行操作->"_s,
                          u"接口监听服务器正在停止，未调用发卡机"_s, result, u"完成一次操作"_s}));
}

QTEST_GUILESS_MAIN(tst_DoorlockMessageHandler)
#include "tst_doorlockmessagehandler.moc"
