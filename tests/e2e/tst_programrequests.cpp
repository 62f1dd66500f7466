// Door requests against the real program over TCP: answers on the wire, the operation log, the
// encoder simulator's journal and the rows of Client.db. Three programs serve all the cases,
// one per group of settings; each case uses rooms of its own.

#include "ProgramInstance.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "support/ClientDbRows.h"
#include "support/Exact.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"

#include <QDateTime>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Milliseconds in one day (24 × 60 × 60 × 1000), the scale that turns the fractional day counts
// stored in Client.db into whole milliseconds.
constexpr qint64 MsPerDay = 86400000;

// A stored room time that no rule of the program computes by itself.
const double StoredTime = 45351.718181818181;

// A day count (days since 1899-12-30) to whole milliseconds, and as readable text.
qint64 DayCountMs(double value)
{
    // Rounds to the nearest millisecond so that a stored double just short of a whole value still
    // lands on it. For example, 1.5 days gives 129,600,000 ms.
    return qRound64(value * double(MsPerDay));
}

QString DayCountText(double value)
{
    // Counting from the epoch in UTC keeps time zones and daylight shifts out of the text. For
    // example, 1.5 gives "1899-12-31 12:00:00.000".
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC)
        .addMSecs(DayCountMs(value))
        .toString(u"yyyy-MM-dd hh:mm:ss.zzz"_s);
}

// The local wall clock as the program reads it, in milliseconds of the day count.
qint64 WallClockMs()
{
    // The clock is read once, so the date and the time of day both come from the same instant; two
    // separate reads could disagree across midnight.
    const QDateTime now = QDateTime::currentDateTime();
    // Whole days since the epoch plus milliseconds since local midnight puts the local wall clock
    // on the same scale as DayCountMs, so the two can be compared directly.
    return QDate(1899, 12, 30).daysTo(now.date()) * MsPerDay + now.time().msecsSinceStartOfDay();
}

// Runs any statement with bound values against the program's own Client.db; cardStartTime also
// uses it for an insert and ignores the rows it returns.
QList<QVariantList> Rows(const TProgramInstance& program, const QString& sql,
                         const QVariantList& values = {})
{
    return ClientDbRows(program.FilePath(u"Client.db"_s), sql, values);
}

// All issue records currently in the program's Client.db; Exchange diffs them before and after a
// request.
QList<TIssueRecord> Records(const TProgramInstance& program)
{
    return IssueRecords(program.FilePath(u"Client.db"_s));
}

// Gives one text entry per T_Room row for the key, in insertion order, so a duplicated room shows
// up as an extra entry. Comparing Exact text rather than doubles makes equality strict, and an
// empty list means the room has no row.
QStringList RoomTimes(const TProgramInstance& program, const QString& roomKey)
{
    QStringList times;
    for (const QVariantList& row :
         Rows(program, u"select LastCheckInTime from T_Room where RoomNo=? order by rowid"_s,
              {roomKey}))
        times << Exact(row.at(0).toDouble());
    return times;
}

// One request and everything it left behind.
struct TExchange
{
    // What came back on the connection; tests check Answered, ClosedByPeer, Body and Succeeded.
    TProgramInstance::TAnswer Answer;
    QStringList Log;     // the entries it added
    QStringList Journal; // the encoder calls it made
    // Issue records added to Client.db by this request alone.
    QList<TIssueRecord> Records;
    // The two readings bracket the request, so any time the program took from its own clock while
    // handling it lies between them.
    qint64 BeforeMs = 0; // wall clock just before and after
    qint64 AfterMs = 0;
};

// Counts the log entries, journal lines and records before sending, then keeps only what lies past
// those counts. This relies on all three only growing. The clock is read after the counts so the
// bracket stays tight around the request itself.
TExchange Exchange(const TProgramInstance& program, const QByteArray& body)
{
    TExchange exchange;
    const qsizetype log = LogEntries(program.Log()).size();
    const qsizetype journal = program.Journal().size();
    const qsizetype records = Records(program).size();
    exchange.BeforeMs = WallClockMs();
    exchange.Answer = program.Request(body);
    exchange.AfterMs = WallClockMs();
    // The handler has returned once the connection ends, answered or not.
    exchange.Log = LogEntries(program.Log()).mid(log);
    // Only the encoder calls made by this request; an empty list means the encoder was never
    // reached.
    exchange.Journal = program.Journal().mid(journal);
    // Re-reads the whole table and drops the rows that were already there.
    exchange.Records = Records(program).mid(records);
    return exchange;
}

// The answer the program sends, without its terminator.
QByteArray DoorResponse(const QString& code, const QString& message, const QString& cardNo)
{
    // Builds the expected wire body through the same answer type the service uses, with an empty
    // first member, so tests compare exact bytes against Answer.Body.
    return TDoorAnswer{{}, code, message, cardNo}.Text().toUtf8();
}

// A bare request of the given type, such as ReadCard or EraseCard, carrying the same "7" as the
// <RequestID> of the issue requests.
QByteArray Operation(QStringView type)
{
    return TDoorRequestText::Operation(type, u"7").toUtf8();
}

// The journal line the encoder simulator writes for a card write. Kind is "1" for a new card and
// "0" for a copy; result defaults to "1" and is "0" when the simulator is set to fail. For
// example, room 0301 with end 202403071200 and kind 1 gives
// "W_Card|1|0301|000000000000|202403071200|1|1|0|7319|1|1".
QString WCard(const QString& room, const QString& end, const QString& kind,
              const QString& result = u"1"_s)
{
    return u"W_Card|1|"_s + room + u"|000000000000|"_s + end + u"|1|1|0|7319|"_s + kind + u'|' +
           result;
}

} // namespace

// Three programs start once in initTestCase and serve every case. Each case takes its own room
// numbers, so records and T_Room rows left by one case never match another case's keys.
class tst_ProgramRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void issueReadBackErase();
    void typeVariants_data();
    void typeVariants();
    void requestForms_data();
    void requestForms();
    void blanksAroundRoomNumber();
    void copyFlag_data();
    void copyFlag();
    void failedWriteIsRecorded_data();
    void failedWriteIsRecorded();
    void fewerThanElevenPositions();
    void emptyRequest();
    void byteOrderMark();
    void cardStartTime_data();
    void cardStartTime();
    void delayMinutes2OnCardEnd();

private:
    // Both candidates have the same delays and differ only in the room store, so cardStartTime can
    // compare the store on and off under identical timing.
    TProgramInstance& instance(bool roomStore) { return roomStore ? *m_roomStore : *m_delays; }

    // Room store off, records on, no delays.
    std::unique_ptr<TProgramInstance> m_plain;
    // Room store and records on, DelayMinutes 15, DelayMinutes2 30.
    std::unique_ptr<TProgramInstance> m_roomStore;
    // Room store off, records on, DelayMinutes 15, DelayMinutes2 30.
    std::unique_ptr<TProgramInstance> m_delays;
};

// Each program gets its options file before Start, and a failed start ends the run through
// QVERIFY. m_plain has no delays, so its card end equals the check-out of 12:00. The other two add
// DelayMinutes2 and end at 12:30.
void tst_ProgramRequests::initTestCase()
{
    m_plain = std::make_unique<TProgramInstance>();
    m_plain->WriteOptions(u"[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n"_s);
    QVERIFY(m_plain->Start());
    m_roomStore = std::make_unique<TProgramInstance>();
    m_roomStore->WriteOptions(u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                              u"SaveDoorlockRecord=1\r\nDelayMinutes=15\r\nDelayMinutes2=30\r\n"_s);
    QVERIFY(m_roomStore->Start());
    m_delays = std::make_unique<TProgramInstance>();
    m_delays->WriteOptions(u"[DoorlockOption]\r\nUseNativeDoorlockDb=0\r\n"
                           u"SaveDoorlockRecord=1\r\nDelayMinutes=15\r\nDelayMinutes2=30\r\n"_s);
    QVERIFY(m_delays->Start());
}

void tst_ProgramRequests::cleanupTestCase()
{
    // The null check covers programs that initTestCase never created after an earlier start
    // failed. Every program that was created must exit with code 0.
    for (auto* program : {&m_plain, &m_roomStore, &m_delays}) {
        if (*program)
            QCOMPARE((*program)->Terminate(), 0);
    }
}

// The steps depend on their order on one program: the read returns the card just issued, the erase
// clears it, and the second read then fails.
void tst_ProgramRequests::issueReadBackErase()
{
    const TProgramInstance& program = *m_plain;
    const TIssueRequest issue(u"0301"_s);

    const TExchange issued = Exchange(program, issue.Bytes());
    QVERIFY(issued.Answer.Answered);
    // The card number is the card end 202403071200 followed by the room 0301.
    QCOMPARE(issued.Answer.Body, DoorResponse(u"200"_s, u"发卡成功"_s, u"2024030712000301"_s));
    QCOMPARE(issued.Log, QStringList({u"收到消息: \r\n"_s + issue.Text(), u"执行操作->"_s,
                                      u"发卡成功,卡号为:2024030712000301"_s,
                                      u"房间(0301)发卡成功"_s, u"完成一次操作"_s}));
    QCOMPARE(issued.Journal, QStringList{WCard(u"0301"_s, u"202403071200"_s, u"1"_s)});
    QCOMPARE(issued.Records.size(), 1);
    QCOMPARE(issued.Records.at(0).CardNo, u"2024030712000301"_s);

    const QByteArray readRequest = Operation(u"ReadCard");
    const TExchange read = Exchange(program, readRequest);
    QVERIFY(read.Answer.Answered);
    QCOMPARE(read.Answer.Body, DoorResponse(u"200"_s, u"读卡成功"_s, u"2024030712000301"_s));
    // Only the count of the first entries is checked; entry 2 varies with whatever an earlier read
    // left behind.
    QCOMPARE(read.Log.size(), 7);
    QVERIFY(read.Log.at(2).startsWith(u"Data="_s)); // the line of an earlier read, if any
    QCOMPARE(
        read.Log.mid(3),
        QStringList({u"Data=0301+1+2024-03-07 12:00:00"_s, u"读卡成功,卡号为:2024030712000301"_s,
                     u"读卡成功，卡号为：2024030712000301"_s, u"完成一次操作"_s}));
    QCOMPARE(read.Journal, QStringList{u"R_Card|1|1"_s});
    // The read writes the card's contents to R_card.txt as room, "1" and end time, ending with
    // CRLF.
    QCOMPARE(program.ReadFile(u"R_card.txt"_s), "0301+1+2024-03-07 12:00:00\r\n");

    const TExchange erased = Exchange(program, Operation(u"EraseCard"));
    QVERIFY(erased.Answer.Answered);
    // The success message carries a trailing space, and the card number comes back as "0".
    QCOMPARE(erased.Answer.Body, DoorResponse(u"200"_s, u"注销卡成功 "_s, u"0"_s));
    QCOMPARE(erased.Log.mid(1),
             QStringList({u"执行操作->"_s, u"注销成功"_s, u"注销卡成功"_s, u"完成一次操作"_s}));
    QCOMPARE(erased.Journal, QStringList{u"L_Card|1|1"_s});

    const TExchange blank = Exchange(program, readRequest);
    // Reading the erased card returns 500. The log still prints the data line left from the
    // previous read, and the failure line repeats that same text.
    QCOMPARE(blank.Answer.Body, DoorResponse(u"500"_s, u"读卡失败"_s, u"0"_s));
    QCOMPARE(blank.Log.mid(2), QStringList({u"Data=0301+1+2024-03-07 12:00:00"_s,
                                            u"读卡失败0301+1+2024-03-07 12:00:00"_s, u"读卡失败"_s,
                                            u"完成一次操作"_s}));
    // The simulator reports -3 for the read of the erased card.
    QCOMPARE(blank.Journal, QStringList{u"R_Card|1|-3"_s});
}

void tst_ProgramRequests::typeVariants_data()
{
    // Each row swaps the standard type attribute for a variant and states whether the program
    // answers at all.
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("attribute"); // replaces type="IssueCard"
    QTest::addColumn<bool>("served");

    // Blanks and line breaks around the value and a capitalised attribute name are all accepted;
    // only the value's own case must match, so lower case is refused.
    QTest::newRow("blanks around the name") << u"0311"_s << u"type=\" IssueCard \""_s << true;
    QTest::newRow("line breaks around the name")
        << u"0312"_s << u"type=\"\nIssueCard\n\""_s << true;
    QTest::newRow("attribute name in capitals") << u"0313"_s << u"TYPE=\"IssueCard\""_s << true;
    QTest::newRow("name in lower case") << u"0314"_s << u"type=\"issuecard\""_s << false;
}

void tst_ProgramRequests::typeVariants()
{
    QFETCH(QString, room);
    QFETCH(QString, attribute);
    QFETCH(bool, served);

    const TProgramInstance& program = *m_plain;
    // Starts from the standard issue request and replaces only its type attribute, so every other
    // element stays at its usual position.
    const QString request = TIssueRequest(room).Text().replace(u"type=\"IssueCard\""_s, attribute);
    const TExchange exchange = Exchange(program, request.toUtf8());
    QCOMPARE(exchange.Answer.Answered, served);
    if (served) {
        QCOMPARE(exchange.Answer.Body,
                 DoorResponse(u"200"_s, u"发卡成功"_s, u"202403071200"_s + room));
        QCOMPARE(exchange.Journal, QStringList{WCard(room, u"202403071200"_s, u"1"_s)});
        QCOMPARE(exchange.Records.size(), 1);
    } else {
        // An unrecognised type is not answered: the program closes the connection and logs
        // receipt, execution and completion, with no encoder call and no record.
        QVERIFY(exchange.Answer.ClosedByPeer);
        QVERIFY(exchange.Answer.Body.isEmpty());
        QCOMPARE(exchange.Log,
                 QStringList({u"收到消息: \r\n"_s + request, u"执行操作->"_s, u"完成一次操作"_s}));
        QVERIFY(exchange.Journal.isEmpty());
        QVERIFY(exchange.Records.isEmpty());
    }
}

void tst_ProgramRequests::requestForms_data()
{
    // Each row gives a request text and the values the issue record must end up with: room,
    // register id, guest name and copy flag.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("registerId");
    QTest::addColumn<QString>("guest");
    QTest::addColumn<bool>("isCopy");

    // Removes every "\n" together with the spaces that follow it, turning the indented request
    // into one line.
    static const QRegularExpression layout(u"\n *"_s);
    QTest::newRow("one line") << TIssueRequest(u"0401"_s).Text().remove(layout) << u"0401"_s
                              << u"R-1001"_s << u"张三"_s << false;

    QTest::newRow("laid out with indentation") << u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                                  u"<DoorRequest type=\"IssueCard\">\r\n"
                                                  u"    <RequestID>7</RequestID>\r\n"
                                                  u"    <RegisterId>R-1001</RegisterId>\r\n"
                                                  u"    <BuildingCode>00</BuildingCode>\r\n"
                                                  u"    <FloorCode>01</FloorCode>\r\n"
                                                  u"    <RoomNo>0402</RoomNo>\r\n"
                                                  u"\t<GuestName>张三</GuestName>\r\n"
                                                  u"    <CheckInDate>2024-03-05</CheckInDate>\r\n"
                                                  u"    <CheckInTime>14:00:00</CheckInTime>\r\n"
                                                  u"    <CheckOutDate>2024-03-07</CheckOutDate>\r\n"
                                                  u"    <CheckOutTime>12:00:00</CheckOutTime>\r\n"
                                                  u"    <IsCopy>0</IsCopy>\r\n"
                                                  u"</DoorRequest>\r\n"_s
                                               << u"0402"_s << u"R-1001"_s << u"张三"_s << false;

    // The comment takes position 10; the element after it is no longer read.
    QTest::newRow("comment shifts the copy flag")
        << TIssueRequest(u"0403"_s).Text().replace(u"<IsCopy>"_s, u"<!--1--><IsCopy>"_s)
        << u"0403"_s << u"R-1001"_s << u"张三"_s << true;

    // The comment stands at the room's position and replaces the RoomNo element, and its text
    // "0404" is taken as the room number.
    QTest::newRow("comment as the room number")
        << TIssueRequest(u"XXXX"_s).Text().replace(u"<RoomNo>XXXX</RoomNo>"_s, u"<!--0404-->"_s)
        << u"0404"_s << u"R-1001"_s << u"张三"_s << false;

    // Markup the request writer would escape goes in after it.
    QTest::newRow("CDATA") << TIssueRequest(u"0405"_s)
                                  .Text()
                                  .replace(u"<RegisterId>R-1001</RegisterId>"_s,
                                           u"<![CDATA[R<7>]]>"_s)
                                  .replace(u">张三<"_s, u">王<![CDATA[not part of the text]]>五<"_s)
                           << u"0405"_s << u"R<7>"_s << u"王"_s << false;

    // XML references are decoded: &amp; gives "&", &#65; gives "A", &#x4E2D; gives "中", and &lt;
    // and &gt; give the angle brackets. &nbsp; is not a predefined XML entity, so it stays as
    // literal text.
    QTest::newRow("references") << TIssueRequest(u"0406"_s)
                                       .Text()
                                       .replace(u">R-1001<"_s, u">A&amp;B&#65;<"_s)
                                       .replace(u">张三<"_s, u">&lt;王&#x4E2D;&gt; &nbsp;<"_s)
                                << u"0406"_s << u"A&BA"_s << u"<王中> &nbsp;"_s << false;

    // Only the root's type attribute and the positions of the children count. The empty <x/>
    // stands where RequestID would be, and the shorter times are still accepted.
    QTest::newRow("element names do not matter")
        << u"<Anything type=\"IssueCard\"><x/><x>R-1001</x><x>00</x><x>01</x><x>0407</x>"
           u"<x>张三</x><x>2024-03-05</x><x>14:00</x><x>2024-03-07</x><x>12:00</x><x>0</x>"
           u"</Anything>"_s
        << u"0407"_s << u"R-1001"_s << u"张三"_s << false;

    // The processing instruction fills position 0 in place of RequestID, so every later field
    // stays at its position.
    QTest::newRow("processing instruction at position 0")
        << TIssueRequest(u"0408"_s).Text().replace(u"<RequestID>7</RequestID>"_s, u"<?pms v2?>"_s)
        << u"0408"_s << u"R-1001"_s << u"张三"_s << false;

    // A character outside the Basic Multilingual Plane must reach the record's GuestName intact.
    TIssueRequest beyond(u"0409"_s);
    beyond.GuestName = u"王\U0001F600"_s;
    QTest::newRow("character beyond U+FFFF")
        << beyond.Text() << u"0409"_s << u"R-1001"_s << u"王\U0001F600"_s << false;
}

void tst_ProgramRequests::requestForms()
{
    QFETCH(QString, request);
    QFETCH(QString, room);
    QFETCH(QString, registerId);
    QFETCH(QString, guest);
    QFETCH(bool, isCopy);

    // Every form is sent to the program without delays, so the card number is always the 12:00 end
    // followed by the room.
    const TExchange exchange = Exchange(*m_plain, request.toUtf8());
    QVERIFY(exchange.Answer.Answered);
    QCOMPARE(exchange.Answer.Body, DoorResponse(u"200"_s, u"发卡成功"_s, u"202403071200"_s + room));
    QCOMPARE(exchange.Journal,
             QStringList{WCard(room, u"202403071200"_s, isCopy ? u"0"_s : u"1"_s)});
    QCOMPARE(exchange.Log.size(), 5);
    QCOMPARE(exchange.Log.at(3), u"房间("_s + room + u")发卡成功"_s);
    QCOMPARE(exchange.Records.size(), 1);
    const TIssueRecord& record = exchange.Records.at(0);
    QCOMPARE(record.RegisterId, registerId);
    // The record's room is building code "00", floor code "01" and the room joined together, as in
    // "00010401".
    QCOMPARE(record.RoomNo, u"0001"_s + room);
    QCOMPARE(record.GuestName, guest);
    QCOMPARE(record.IsCopy, isCopy);
}

void tst_ProgramRequests::blanksAroundRoomNumber()
{
    // The blanks are not trimmed, so a card number cannot be built from this room.
    const TIssueRequest issue(u" 0101 "_s);
    const TExchange exchange = Exchange(*m_plain, issue.Bytes());
    QVERIFY(exchange.Answer.Answered);
    QCOMPARE(exchange.Answer.Body, DoorResponse(u"500"_s, u"发卡失败"_s, u"0"_s));
    // The request is refused before the encoder, yet a record is still written with card "0" and
    // the room text, blanks included.
    QVERIFY(exchange.Journal.isEmpty());
    QCOMPARE(exchange.Log.mid(1),
             QStringList({u"执行操作->"_s, u"发卡失败,房号无法构成卡号: 0101 "_s,
                          u"房间( 0101 )发卡失败"_s, u"完成一次操作"_s}));
    QCOMPARE(exchange.Records.size(), 1);
    QCOMPARE(exchange.Records.at(0).CardNo, u"0"_s);
    QCOMPARE(exchange.Records.at(0).RoomNo, u"0001 0101 "_s);
}

void tst_ProgramRequests::copyFlag_data()
{
    // The rows map the IsCopy text to the kind the encoder receives.
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("kind");

    // "1", "true" in any case and any non-zero number, including -1 and 2.5, make a copy (kind 0).
    // "0", "false", "yes", "no" and an empty value all give a new card (kind 1).
    QTest::newRow("1") << u"1"_s << u"0"_s;
    QTest::newRow("true") << u"true"_s << u"0"_s;
    QTest::newRow("TRUE") << u"TRUE"_s << u"0"_s;
    QTest::newRow("-1") << u"-1"_s << u"0"_s;
    QTest::newRow("2.5") << u"2.5"_s << u"0"_s;
    QTest::newRow("0") << u"0"_s << u"1"_s;
    QTest::newRow("false") << u"false"_s << u"1"_s;
    QTest::newRow("yes") << u"yes"_s << u"1"_s;
    QTest::newRow("no") << u"no"_s << u"1"_s;
    QTest::newRow("empty") << QString() << u"1"_s;
}

void tst_ProgramRequests::copyFlag()
{
    QFETCH(QString, flag);
    QFETCH(QString, kind);

    TIssueRequest issue(u"0501"_s);
    issue.IsCopy = flag;
    const TExchange exchange = Exchange(*m_plain, issue.Bytes());
    QVERIFY(exchange.Answer.Answered);
    QCOMPARE(exchange.Journal, QStringList{WCard(u"0501"_s, u"202403071200"_s, kind)});
    QCOMPARE(exchange.Records.size(), 1);
    // The record's flag must agree with the journal: a copy exactly when the kind was "0".
    QCOMPARE(exchange.Records.at(0).IsCopy, kind == u"0"_s);
}

void tst_ProgramRequests::failedWriteIsRecorded_data()
{
    QTest::addColumn<bool>("roomStore");
    QTest::newRow("room store off") << false;
    QTest::newRow("room store on") << true;
}

// The same failed write runs with the room store off and on, and in both cases the record is still
// stored.
void tst_ProgramRequests::failedWriteIsRecorded()
{
    QFETCH(bool, roomStore);

    TProgramInstance& program = roomStore ? *m_roomStore : *m_plain;
    TIssueRequest issue(roomStore ? u"0602"_s : u"0601"_s);
    // BuildingCode "B" makes this room key differ from every other case on the same program.
    issue.BuildingCode = u"B"_s;
    // This settings file makes the simulator report result 0 for the write. It is removed before
    // any check runs, so a failing check cannot leave it in place for later cases.
    program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nResult=0\r\n");
    const TExchange exchange = Exchange(program, issue.Bytes());
    QFile::remove(program.FilePath(u"VeltraQuillon.ini"_s));

    QVERIFY(exchange.Answer.Answered);
    QCOMPARE(exchange.Answer.Body, DoorResponse(u"500"_s, u"发卡失败"_s, u"0"_s));
    // The room store program adds DelayMinutes2 = 30 to the 12:00 check-out; m_plain adds nothing.
    const QString end = roomStore ? u"202403071230"_s : u"202403071200"_s;
    QCOMPARE(exchange.Journal, QStringList{WCard(issue.RoomNo, end, u"1"_s, u"0"_s)});
    QCOMPARE(exchange.Log.mid(2),
             QStringList(
                 {u"发卡失败0"_s, u"房间("_s + issue.RoomNo + u")发卡失败"_s, u"完成一次操作"_s}));
    QCOMPARE(exchange.Records.size(), 1);
    QCOMPARE(exchange.Records.at(0).CardNo, u"0"_s);
    QCOMPARE(exchange.Records.at(0).RoomNo, issue.RoomKey());
    // A new card that was not written leaves the room's time alone.
    QVERIFY(RoomTimes(program, issue.RoomKey()).isEmpty());
}

void tst_ProgramRequests::fewerThanElevenPositions()
{
    // With the room store on, a copy card for a room without a stored time would add a T_Room row,
    // so the final RoomTimes check shows that the refusal happened before that step.
    TIssueRequest issue(u"0701"_s);
    issue.IsCopy = u"1"_s; // a copy card for a room without a time would add the room
    // Removing RequestID leaves ten of the eleven positions, because every later field moves up
    // one place.
    const QString request = issue.Text().remove(u"<RequestID>7</RequestID>"_s);
    const TExchange exchange = Exchange(*m_roomStore, request.toUtf8());
    // Refused before the encoder, with its failure and the reason in the log.
    QVERIFY(exchange.Answer.Answered);
    QCOMPARE(exchange.Answer.Body, DoorResponse(u"500"_s, u"发卡失败"_s, u"0"_s));
    QCOMPARE(exchange.Log.size(), 5);
    QCOMPARE(exchange.Log.mid(0, 2), QStringList({u"收到消息: \r\n"_s + request, u"执行操作->"_s}));
    // Read by position, the room is what stands where the room should be.
    QVERIFY2(exchange.Log[2].contains(u")发卡无法执行："_s), qPrintable(exchange.Log[2]));
    // Only the suffix is checked, because the room text in this line is whatever element moved
    // into the room's position.
    QVERIFY(exchange.Log[3].endsWith(u")发卡失败"_s));
    QCOMPARE(exchange.Log[4], u"完成一次操作"_s);
    QVERIFY(exchange.Journal.isEmpty());
    QVERIFY(exchange.Records.isEmpty());
    QVERIFY(RoomTimes(*m_roomStore, issue.RoomKey()).isEmpty());
}

void tst_ProgramRequests::emptyRequest()
{
    // An empty body gives the program nothing to answer, so it closes the connection without a
    // reply.
    const TExchange exchange = Exchange(*m_plain, QByteArray());
    QVERIFY(!exchange.Answer.Answered);
    QVERIFY(exchange.Answer.ClosedByPeer);
    // Nothing names what to answer; the log says why nothing was.
    QCOMPARE(exchange.Log.size(), 2);
    // The receipt line is still written, with nothing after its CRLF.
    QCOMPARE(exchange.Log[0], u"收到消息: \r\n"_s);
    QVERIFY2(exchange.Log[1].startsWith(u"request ended without an answer: "_s),
             qPrintable(exchange.Log[1]));
    QVERIFY(exchange.Journal.isEmpty());
}

void tst_ProgramRequests::byteOrderMark()
{
    const TIssueRequest issue(u"0801"_s);
    // A UTF-8 byte order mark before the request must not change the result: the card, journal and
    // record match those of the plain request.
    const TExchange exchange = Exchange(*m_plain, "\xEF\xBB\xBF" + issue.Bytes());
    QVERIFY(exchange.Answer.Answered);
    QCOMPARE(exchange.Answer.Body, DoorResponse(u"200"_s, u"发卡成功"_s, u"2024030712000801"_s));
    QCOMPARE(exchange.Journal, QStringList{WCard(u"0801"_s, u"202403071200"_s, u"1"_s)});
    QCOMPARE(exchange.Records.size(), 1);
    QCOMPARE(exchange.Records.at(0).RoomNo, u"00010801"_s);
}

// How the record's LastCheckInTime, the card's start, is expected to be set: the check-in moved
// back by DelayMinutes, the wall clock at the request minus DelayMinutes, or the time already
// stored for the room.
enum class StartRule
{
    AdjustedCheckIn,
    NowMinusDelay,
    Stored
};
// What T_Room holds for the room after the request: no row, the seeded StoredTime, or the card
// start just written.
enum class RoomAfter
{
    NoRow,
    StoredTime,
    StartTime
};
// Registering the enums lets them serve as test data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(StartRule)
Q_DECLARE_METATYPE(RoomAfter)

void tst_ProgramRequests::cardStartTime_data()
{
    // With the store off, the start is the adjusted check-in and T_Room is left as it was. With
    // the store on, a new card starts at now minus 15 minutes and overwrites the room's time; a
    // copy card reuses a stored time, or else behaves like a new card and adds the room.
    QTest::addColumn<bool>("roomStore");
    QTest::addColumn<QString>("room");
    QTest::addColumn<bool>("isCopy");
    QTest::addColumn<bool>("seeded"); // the room has a stored time before the request
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<StartRule>("rule");
    QTest::addColumn<RoomAfter>("roomAfter");

    QTest::newRow("off, new card, stored time")
        << false << u"0901"_s << false << true << false << StartRule::AdjustedCheckIn
        << RoomAfter::StoredTime;
    QTest::newRow("off, copy card, stored time")
        << false << u"0902"_s << true << true << false << StartRule::AdjustedCheckIn
        << RoomAfter::StoredTime;
    QTest::newRow("off, copy card, no stored time")
        << false << u"0903"_s << true << false << false << StartRule::AdjustedCheckIn
        << RoomAfter::NoRow;
    QTest::newRow("on, new card, no stored time")
        << true << u"0904"_s << false << false << false << StartRule::NowMinusDelay
        << RoomAfter::StartTime;
    QTest::newRow("on, new card, stored time") << true << u"0905"_s << false << true << false
                                               << StartRule::NowMinusDelay << RoomAfter::StartTime;
    QTest::newRow("on, copy card, stored time")
        << true << u"0906"_s << true << true << false << StartRule::Stored << RoomAfter::StoredTime;
    QTest::newRow("on, copy card, no stored time")
        << true << u"0907"_s << true << false << false << StartRule::NowMinusDelay
        << RoomAfter::StartTime;
    // Even when the write fails, the room added for the copy card stays, with the start time in
    // it; this differs from the new card in failedWriteIsRecorded, which leaves T_Room empty.
    QTest::newRow("on, copy card, no stored time, write fails")
        << true << u"0908"_s << true << false << true << StartRule::NowMinusDelay
        << RoomAfter::StartTime;
}

void tst_ProgramRequests::cardStartTime()
{
    QFETCH(bool, roomStore);
    QFETCH(QString, room);
    QFETCH(bool, isCopy);
    QFETCH(bool, seeded);
    QFETCH(bool, writeFails);
    QFETCH(StartRule, rule);
    QFETCH(RoomAfter, roomAfter);

    TProgramInstance& program = instance(roomStore);
    TIssueRequest issue(room);
    issue.IsCopy = isCopy ? u"1"_s : u"0"_s;
    // Seeding writes straight into the program's database before the request, with a time that no
    // rule could produce, so finding it afterwards proves it was carried over.
    if (seeded)
        Rows(program, u"insert into T_Room(RoomNo, LastCheckInTime) values(?, ?)"_s,
             {issue.RoomKey(), StoredTime});
    if (writeFails)
        program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nResult=0\r\n");
    const TExchange exchange = Exchange(program, issue.Bytes());
    // The file is removed before any check runs, so a failing check cannot leave the encoder
    // failing for later rows.
    QFile::remove(program.FilePath(u"VeltraQuillon.ini"_s));

    QVERIFY(exchange.Answer.Answered);
    QCOMPARE(exchange.Answer.Succeeded(), !writeFails);
    QCOMPARE(exchange.Records.size(), 1);
    const TIssueRecord& record = exchange.Records.at(0);
    // The stay: check-in 15 minutes early, check-out 30 minutes late.
    QCOMPARE(DayCountText(record.CheckInTime), u"2024-03-05 13:45:00.000"_s);
    QCOMPARE(DayCountText(record.CheckOutTime), u"2024-03-07 12:30:00.000"_s);

    // The card start as stored in the record, which every rule below and the T_Room comparison
    // use.
    const double start = record.LastCheckInTime;
    switch (rule) {
    case StartRule::AdjustedCheckIn:
        QCOMPARE(DayCountText(start), u"2024-03-05 13:45:00.000"_s);
        QCOMPARE(Exact(start), Exact(record.CheckInTime));
        break;
    case StartRule::NowMinusDelay: {
        // 15 minutes is 900,000 ms, matching DelayMinutes=15. Since the program read its clock
        // between BeforeMs and AfterMs, the start must lie in that window shifted back 15 minutes;
        // for example, BeforeMs at 10:00:00.000 gives a lower bound of 09:45:00.000.
        const qint64 delay = 15 * 60000;
        QVERIFY2(DayCountMs(start) >= exchange.BeforeMs - delay &&
                     DayCountMs(start) <= exchange.AfterMs - delay,
                 qPrintable(DayCountText(start)));
        break;
    }
    case StartRule::Stored:
        QCOMPARE(Exact(start), Exact(StoredTime));
        break;
    }

    // Left empty for NoRow, which RoomTimes reports when the room has no row.
    QStringList expectedRoom;
    if (roomAfter == RoomAfter::StoredTime)
        expectedRoom = {Exact(StoredTime)};
    else if (roomAfter == RoomAfter::StartTime)
        expectedRoom = {Exact(start)};
    QCOMPARE(RoomTimes(program, issue.RoomKey()), expectedRoom);

    if (roomStore && isCopy && !seeded) {
        // The room is added before the card is written.
        const qsizetype added = exchange.Log.indexOf(u"新建房间"_s + issue.RoomKey());
        // The card number in the success line is the 12:30 end, moved by DelayMinutes2, followed
        // by the room.
        const qsizetype device = exchange.Log.indexOf(
            writeFails ? u"发卡失败0"_s : u"发卡成功,卡号为:202403071230"_s + room);
        // Index above 1 places the room line after the receipt and execution entries, and the
        // device line must come after it.
        QVERIFY(added > 1);
        QVERIFY(device > added);
    }
}

void tst_ProgramRequests::delayMinutes2OnCardEnd()
{
    // The stay is cut to end at 12:00 on the day it begins, to check that DelayMinutes2 still
    // moves the card end.
    TIssueRequest issue(u"1001"_s);
    issue.CheckOutDate = u"2024-03-05"_s;
    issue.CheckOutTime = u"12:00:00"_s;
    const TExchange exchange = Exchange(*m_delays, issue.Bytes());
    // The 30 minutes show up in the card number, 202403051230 followed by 1001, in the journal's
    // end field and in the record's CheckOutTime alike.
    QCOMPARE(exchange.Answer.Body, DoorResponse(u"200"_s, u"发卡成功"_s, u"2024030512301001"_s));
    QCOMPARE(exchange.Journal, QStringList{WCard(u"1001"_s, u"202403051230"_s, u"1"_s)});
    // value(0) returns a default record when none was written, so a missing record fails this
    // comparison instead of reading past the list.
    QCOMPARE(DayCountText(exchange.Records.value(0).CheckOutTime), u"2024-03-05 12:30:00.000"_s);
}

// Runs the test class with a non-GUI application object, since only sockets, files and the
// database are involved.
QTEST_GUILESS_MAIN(tst_ProgramRequests)
#include "tst_programrequests.moc"
