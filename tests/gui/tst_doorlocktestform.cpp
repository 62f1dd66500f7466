// The door lock test dialog over the real encoder driver and simulator, a fresh copy of the
// build's Client.db with the real record store, and a real log, in a fresh working directory
// per test.

#include "core/LogFile.h"
#include "core/Option.h"
#include "core/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/VeltraKandorDoorlock.h"
#include "gui/DoorlockTestForm.h"
#include "records/DoorlockRecordManager.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "service/DoorlockMessageHandler.h"
#include "service/TCPServer.h"
#include "service/WireFormat.h"
#include "support/Child.h"
#include "support/ClientDbRows.h"
#include "support/Exact.h"
#include "support/FixedClock.h"
#include "support/LogEntries.h"
#include "support/MessageBoxRecorder.h"
#include "support/ProgramObjectsFixture.h"
#include "support/SimulatorJournal.h"
#include "support/SimulatorLibrary.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <future>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Name of the test's own SQLite connection to the copied Client.db, kept apart from the program's;
// init opens it under this name, exec uses it, and cleanup closes and removes it before the
// program and the directory go.
const QString CheckConnection = u"check"_s;

// Builds a TDateTime from calendar parts; the second defaults to 0, so the times the dialog fills
// to the minute compare equal to values built here.
TDateTime At(int year, int month, int day, int hour, int minute, int second = 0)
{
    return DateTime::EncodeDateTime(year, month, day, hour, minute, second);
}

// The dialog is opened at 00:30:00 on 2024-03-05.
const TDateTime Now = At(2024, 3, 5, 0, 30);
// One hour before Now and two days after it: the check-in and check-out the dialog puts in its
// boxes when opened at Now, as timesAroundTheMomentOfOpening checks (00:30 on 5 March gives 23:30
// on 4 March and 00:30 on 7 March).
const TDateTime TypedCheckIn = At(2024, 3, 4, 23, 30);
const TDateTime TypedCheckOut = At(2024, 3, 7, 0, 30);
// Written into Option.ini by configure; a card whose start time comes from the room store starts
// at Now minus this, 00:30 − 15 min = 00:15 on 2024-03-05.
constexpr int DelayMinutes = 15;
// The card number of the default boxes: the check-out to the minute, then the room number.
const QString DefaultCardNo = u"20240307003001"_s;

// Counts the calls of one simulator function in the journal as it stands now, so each test sees
// only its own calls.
qsizetype JournalCalls(const QString& function)
{
    return JournalCalls(SimulatorJournal(), function);
}

// One door request over a real socket; the answer up to its NUL.
QByteArray Exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection gives a marker that no expected answer equals, so the comparison fails
    // instead of the test waiting on a dead socket.
    if (!socket.waitForConnected(10000))
        return "<no connection>"_ba;
    socket.write(request + TWireFormat::MessageTerminator);
    QByteArray answer;
    // Reads until the terminator has arrived or ten seconds pass with no data; bytes from the
    // terminator on are dropped.
    while (!answer.contains(TWireFormat::MessageTerminator) && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer.left(answer.indexOf(TWireFormat::MessageTerminator));
}

// Holds the encoder queue as a long request would, from construction until Release; the
// dialog's work waits behind it.
class EncoderHold
{
public:
    // Posts a job that blocks on the promise's future until Release sets it, with an empty
    // follow-up; the dialog's work, posted later to the same queue, waits behind this job, so the
    // test decides how long the dialog stays busy.
    explicit EncoderHold(TOrderedQueue& queue)
    {
        queue.Post(
            [released = m_release.get_future().share()]() -> TOrderedQueue::TFollowUp {
                released.wait();
                return {};
            },
            [] {});
    }
    // Releasing on destruction keeps the queued job from blocking for good when a test ends early,
    // for example on a failed QVERIFY inside the action.
    ~EncoderHold() { Release(); }
    // Callable any number of times: m_released stops a second set_value, which on a std::promise
    // would throw std::future_error. WhileBusy calls it after an action that may already have
    // released, and the destructor calls it again.
    void Release()
    {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

// Runs the action once the dialog has started a button's work, while the test holds the encoder
// queue as a long request would; the action decides when to let go of it.
class WhileBusy
{
public:
    // m_hold is declared before m_poll, so the blocking job is posted in the constructor before
    // any button is clicked, and on destruction the timer goes first and the hold is released
    // last.
    WhileBusy(TDoorlockTestForm& form, TOrderedQueue& queue,
              std::function<void(EncoderHold&)> action)
        : m_hold(queue)
    {
        // The 5 ms timer fires only when an event loop runs, which during a click means while the
        // dialog's handler waits for the queue; the first tick that finds the dialog busy stops
        // the timer, so the action runs at most once.
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this, &form, action] {
            if (!form.IsBusy())
                return;
            m_poll.stop();
            action(m_hold);
            // Released after the action, so the dialog's work can go on and the click that started
            // it returns.
            m_hold.Release();
            Ran = true;
        });
        m_poll.start();
    }
    // Stays false when the dialog never reported itself busy and the action was skipped; tests
    // check it so that case fails instead of passing silently.
    bool Ran = false;

private:
    EncoderHold m_hold;
    QTimer m_poll;
};

} // namespace

class tst_DoorlockTestForm : public QObject
{
    Q_OBJECT

private:
    // A fresh temporary directory per test; m_oldDir is the working directory before init,
    // restored in cleanup before the directory is deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    // Given to the program as both its clock and its log clock, so times in the dialog, the
    // records and the log are exact values derived from Now.
    TFixedClock m_clock{Now};
    std::unique_ptr<TProgramObjectsFixture> m_program;

    // The two switches of the record store; the delays are set so that using them would show.
    void configure(bool useRoomStore, bool saveRecords)
    {
        // Writes Option.ini with CRLF line ends; configure(true, true), for example, writes
        // UseNativeDoorlockDb=1 and SaveDoorlockRecord=1, with DelayMinutes=15 and
        // DelayMinutes2=30.
        Put(u"Option.ini"_s,
            "[DoorlockOption]\r\nPortName=COM3\r\nDelayMinutes=" +
                QByteArray::number(DelayMinutes) +
                "\r\nDelayMinutes2=30\r\nUseNativeDoorlockDb=" + (useRoomStore ? "1" : "0") +
                "\r\nSaveDoorlockRecord=" + (saveRecords ? "1" : "0") + "\r\n");
        // In init the program does not exist yet and reads the file when built; a test that
        // switches later needs both option objects reloaded to see the new values.
        if (m_program) {
            m_program->Option->Load();
            m_program->SysOption->Load();
        }
    }

    // Puts one CRLF-ended line in EncoderCard.txt; readShowsTheCardNumber shows that erasing
    // empties this file, so it holds the card the simulator reads.
    void layCard(const QByteArray& line) { Put(u"EncoderCard.txt"_s, line + "\r\n"); }

    // Runs one statement on the check connection; on failure the driver's error text is printed,
    // so the QVERIFY around the call fails with its reason.
    bool exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(CheckConnection));
        if (query.exec(sql))
            return true;
        qWarning() << query.lastError().text();
        return false;
    }

    // Goes through ClientDbRows with the database path rather than the check connection.
    QList<QVariantList> rows(const QString& sql)
    {
        return ClientDbRows(m_dir->filePath(u"Client.db"_s), sql);
    }

    // Each row of T_Room as room number, a space and the time through Exact, so a comparison with
    // u"000101 "_s + Exact(time) is textual and exact to the last digit.
    QStringList roomRows()
    {
        QStringList result;
        for (const QVariantList& row : rows(u"select RoomNo, LastCheckInTime from T_Room"_s))
            result << row.value(0).toString() + u' ' + Exact(row.value(1).toDouble());
        return result;
    }

    // Columns in a fixed order that the tests index: 0 RegisterId, 1 CardNo, 2 RoomNo, 3 CardType,
    // 4 LastCheckInTime, 5 CheckInTime, 6 CheckOutTime, 7 IsCopy, 8 GuestName, 9 OpratingTime.
    QList<QVariantList> issueRecords()
    {
        return rows(u"select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                    "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord"_s);
    }

    QStringList logTexts() { return LogEntries(LogText(m_program->Log->FilePath())); }

    // The six line edits' texts followed by "copy" or "new" for the check box, so a test can
    // compare everything the dialog shows before and after a click in one comparison.
    static QStringList boxTexts(const TDoorlockTestForm& form)
    {
        QStringList texts;
        for (const QString& name :
             {u"RoomBuildingCodeTxt"_s, u"RoomFloorCodeTxt"_s, u"RoomNoTxt"_s,
              u"CheckInDateTimeTxt"_s, u"CheckOutDateTimeTxt"_s, u"CardNoTxt"_s})
            texts << Child<QLineEdit>(&form, name)->text();
        texts << (Child<QCheckBox>(&form, u"IsCopyCheckBox"_s)->isChecked() ? u"copy"_s : u"new"_s);
        return texts;
    }

private slots:
    void initTestCase()
    {
        // As the running program does when its main window is created.
        DateTime::FixProcessFormats(TFormatSettings::Fixed());
        // Every init copies this file, so a build without it fails here once rather than in each
        // test.
        QVERIFY(QFile::exists(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/Client.db"_s));
    }

    void init()
    {
        // Put and Contents take bare file names, so the working directory must be the fresh
        // directory before configure writes Option.ini.
        m_oldDir = QDir::currentPath();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir::setCurrent(m_dir->path()));
        QVERIFY(QFile::copy(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/Client.db"_s,
                            m_dir->filePath(u"Client.db"_s)));

        // The default for the tests: no room store, records saved; the fixture made next reads
        // that file.
        configure(false, true);
        TProgramObjectsFixture::TSetup setup;
        setup.LogClock = setup.Clock = &m_clock;
        m_program = std::make_unique<TProgramObjectsFixture>(m_dir->path(), setup);

        // Opened after the fixture exists and left open for the whole test, for the test's own
        // inserts through exec.
        QSqlDatabase check = QSqlDatabase::addDatabase(u"QSQLITE"_s, CheckConnection);
        check.setDatabaseName(m_dir->filePath(u"Client.db"_s));
        QVERIFY2(check.open(), qPrintable(check.lastError().text()));
    }

    void cleanup()
    {
        // Closed and removed before the program goes; database(name, false) only fetches the
        // connection without opening it again.
        QSqlDatabase::database(CheckConnection, false).close();
        QSqlDatabase::removeDatabase(CheckConnection);
        m_program.reset();
        // The old directory is made current again before the temporary one is deleted.
        QDir::setCurrent(m_oldDir);
        m_dir.reset();
    }

    // Each row names a control; a row with an empty size is a label, whose position is checked and
    // whose width only needs to reach its size hint.
    void layout_data()
    {
        // Each row is named after its control.
        QTest::addColumn<QRect>("geometry"); // an empty size: the label sizes itself
        QTest::addColumn<QString>("text");

        QTest::newRow("OpenPortBtn") << QRect(144, 24, 75, 25) << u"打开串口"_s;
        QTest::newRow("beepBtn") << QRect(280, 24, 75, 25) << u"Beep"_s;
        QTest::newRow("ClosePortBtn") << QRect(424, 24, 75, 25) << u"关闭串口"_s;
        QTest::newRow("Label2") << QRect(104, 152, 0, 0) << u"楼号:"_s;
        QTest::newRow("RoomBuildingCodeTxt") << QRect(160, 152, 71, 21) << u"00"_s;
        QTest::newRow("Label3") << QRect(248, 152, 0, 0) << u"楼层:"_s;
        QTest::newRow("RoomFloorCodeTxt") << QRect(280, 152, 71, 21) << u"01"_s;
        QTest::newRow("Label4") << QRect(392, 152, 0, 0) << u"房号:"_s;
        QTest::newRow("RoomNoTxt") << QRect(424, 152, 71, 21) << u"01"_s;
        QTest::newRow("Label7") << QRect(96, 200, 0, 0) << u"起始时间："_s;
        QTest::newRow("CheckInDateTimeTxt") << QRect(160, 200, 121, 21) << u"2024-03-04 23:30:00"_s;
        QTest::newRow("Label8") << QRect(304, 200, 0, 0) << u"到"_s;
        QTest::newRow("CheckOutDateTimeTxt")
            << QRect(336, 200, 121, 21) << u"2024-03-07 00:30:00"_s;
        QTest::newRow("WriteCardBtn") << QRect(424, 248, 75, 25) << u"写卡"_s;
        QTest::newRow("IsCopyCheckBox") << QRect(320, 256, 57, 17) << u"复制"_s;
        QTest::newRow("Label1") << QRect(104, 312, 0, 0) << u"卡号"_s;
        QTest::newRow("CardNoTxt") << QRect(160, 304, 121, 21) << QString();
        QTest::newRow("ReadCardBtn") << QRect(320, 304, 75, 25) << u"读卡"_s;
        QTest::newRow("EraseCardBtn") << QRect(424, 304, 75, 25) << u"销卡"_s;
    }
    void layout()
    {
        // The row's tag is the object name the control is looked up by.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        QFETCH(QRect, geometry);
        QFETCH(QString, text);

        TDoorlockTestForm form(m_program->Objects);
        auto* control = Child<QWidget>(&form, name);
        QVERIFY(control);
        if (geometry.size().isEmpty()) {
            QCOMPARE(control->pos(), geometry.topLeft());
            // A label shows its whole text.
            QVERIFY(control->width() >= control->sizeHint().width());
        } else {
            QCOMPARE(control->geometry(), geometry);
        }
        QCOMPARE(control->property("text").toString(), text);
    }

    void dialog()
    {
        TDoorlockTestForm form(m_program->Objects);
        QCOMPARE(form.windowTitle(), u"测试"_s);
        QCOMPARE(form.size(), QSize(599, 394));
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.font().pointSize(), 8);
        QVERIFY(!Child<QCheckBox>(&form, u"IsCopyCheckBox"_s)->isChecked());
        form.show();
        const QPoint offset =
            form.geometry().center() - form.screen()->availableGeometry().center();
        // Compared by Manhattan distance, so a window manager's small offset of up to 40 pixels
        // still passes.
        QVERIFY2(offset.manhattanLength() <= 40, "the dialog is centred on the screen");
    }

    void tabOrder()
    {
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The chain starts from OpenPortBtn and ends on it after 13 tabs, so the tab order is
        // checked as a closed cycle through every control.
        QCOMPARE(QApplication::focusWidget(), Child<QPushButton>(&form, u"OpenPortBtn"_s));
        const QStringList chain = {u"ClosePortBtn"_s,
                                   u"CardNoTxt"_s,
                                   u"RoomNoTxt"_s,
                                   u"RoomFloorCodeTxt"_s,
                                   u"RoomBuildingCodeTxt"_s,
                                   u"ReadCardBtn"_s,
                                   u"WriteCardBtn"_s,
                                   u"EraseCardBtn"_s,
                                   u"CheckInDateTimeTxt"_s,
                                   u"CheckOutDateTimeTxt"_s,
                                   u"beepBtn"_s,
                                   u"IsCopyCheckBox"_s,
                                   u"OpenPortBtn"_s};
        for (const QString& next : chain) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), Child<QWidget>(&form, next));
        }
    }

    void timesAroundTheMomentOfOpening_data()
    {
        QTest::addColumn<TDateTime>("now");
        QTest::addColumn<QString>("checkIn");
        QTest::addColumn<QString>("checkOut");

        // Check-in is now minus one hour and check-out now plus two days, seconds kept: the rows
        // cross midnight, the 2024 leap day (28 February plus two days is 1 March) and a year
        // boundary.
        QTest::newRow("just after midnight")
            << At(2024, 3, 5, 0, 30) << u"2024-03-04 23:30:00"_s << u"2024-03-07 00:30:00"_s;
        QTest::newRow("over a leap day")
            << At(2024, 2, 28, 14, 7, 59) << u"2024-02-28 13:07:59"_s << u"2024-03-01 14:07:59"_s;
        QTest::newRow("new year") << At(2024, 1, 1, 0, 15) << u"2023-12-31 23:15:00"_s
                                  << u"2024-01-03 00:15:00"_s;
    }
    void timesAroundTheMomentOfOpening()
    {
        QFETCH(TDateTime, now);
        QFETCH(QString, checkIn);
        QFETCH(QString, checkOut);

        const TFixedClock clock(now);
        // Only the clock differs from the fixture's objects; the rest of the program is shared.
        TProgramObjects objects = m_program->Objects;
        objects.Clock = &clock;
        TDoorlockTestForm form(objects);
        QCOMPARE(Child<QLineEdit>(&form, u"CheckInDateTimeTxt"_s)->text(), checkIn);
        QCOMPARE(Child<QLineEdit>(&form, u"CheckOutDateTimeTxt"_s)->text(), checkOut);
    }

    // With init's settings, no room store and records saved.
    void withoutRoomStoreTheCardEndsAtTheTypedCheckOut()
    {
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        QTest::mouseClick(Child<QPushButton>(&form, u"WriteCardBtn"_s), Qt::LeftButton);

        QVERIFY(boxes.Boxes.isEmpty());
        // No delay: the card ends at the typed check-out, to the minute.
        QCOMPARE(SimulatorJournal(),
                 QStringList{u"W_Card|3|01|000000000000|202403070030|1|1|0|7319|1|1"_s});
        // No room store, so no T_Room row is written.
        QVERIFY(roomRows().isEmpty());
        const QList<QVariantList> records = issueRecords();
        QCOMPARE(records.size(), 1);
        const QVariantList& record = records.first();
        QCOMPARE(record.at(0).toString(), QString());
        QCOMPARE(record.at(1).toString(), DefaultCardNo);
        // Building, floor and room boxes joined: "00" + "01" + "01".
        QCOMPARE(record.at(2).toString(), u"000101"_s);
        QCOMPARE(record.at(3).toInt(), 1);
        QCOMPARE(Exact(record.at(4).toDouble()), Exact(TypedCheckIn)); // the card start time
        QCOMPARE(Exact(record.at(5).toDouble()), Exact(TypedCheckIn));
        QCOMPARE(Exact(record.at(6).toDouble()), Exact(TypedCheckOut));
        QCOMPARE(record.at(7).toBool(), false);
        QCOMPARE(record.at(8).toString(), u"Test"_s);
        QCOMPARE(Exact(record.at(9).toDouble()), Exact(Now));
        QVERIFY(logTexts().contains(u"发卡成功,卡号为:"_s + DefaultCardNo));
        // A write shows nothing.
        QVERIFY(Child<QLineEdit>(&form, u"CardNoTxt"_s)->text().isEmpty());
    }

    // Result=0 makes the simulator's write fail, as the log entry and card number 0 show; the copy
    // card still stores the room first.
    void copyCardWithoutStoredTimeKeepsTheRoomWhenTheWriteFails()
    {
        configure(true, true);
        EncoderSettings("Result=0");
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        Child<QCheckBox>(&form, u"IsCopyCheckBox"_s)->setChecked(true);
        QTest::mouseClick(Child<QPushButton>(&form, u"WriteCardBtn"_s), Qt::LeftButton);

        QVERIFY(boxes.Boxes.isEmpty());
        // No stored row, so the start is Now minus 15 minutes, 00:15 on 2024-03-05.
        const TDateTime startTime = DateTime::AddMinutes(Now, -DelayMinutes);
        QCOMPARE(roomRows(), QStringList{u"000101 "_s + Exact(startTime)});
        QCOMPARE(SimulatorJournal(),
                 QStringList{u"W_Card|3|01|000000000000|202403070030|1|1|0|7319|0|0"_s});
        // The room was stored before the card was written.
        const QStringList log = logTexts();
        // Checked on its own first, since a missing entry gives −1, which would pass the ordering
        // check below.
        QVERIFY(log.indexOf(u"新建房间000101"_s) >= 0);
        QVERIFY(log.indexOf(u"新建房间000101"_s) < log.indexOf(u"发卡失败0"_s));

        // The failed write is still recorded, with card number 0.
        const QList<QVariantList> records = issueRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].at(0).toString(), QString());
        QCOMPARE(records[0].at(1).toString(), u"0"_s);
        QCOMPARE(records[0].at(2).toString(), u"000101"_s);
        QCOMPARE(Exact(records[0].at(4).toDouble()), Exact(startTime));
        QCOMPARE(Exact(records[0].at(5).toDouble()), Exact(TypedCheckIn));
        QCOMPARE(Exact(records[0].at(6).toDouble()), Exact(TypedCheckOut));
        QCOMPARE(records[0].at(7).toBool(), true);
        QCOMPARE(records[0].at(8).toString(), u"Test"_s);
    }

    void roomStoreTimes_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("isCopy");
        QTest::addColumn<bool>("startsAtStoredTime");

        QTest::newRow("copy card keeps the stored time") << true << true << true;
        QTest::newRow("new card stores its start time") << true << false << false;
        QTest::newRow("new card adds a room without a row") << false << false << false;
    }
    // Rows: a stored row and a copy card keep the stored time; otherwise the card starts at Now
    // minus 15 minutes and that time ends up in T_Room.
    void roomStoreTimes()
    {
        QFETCH(bool, stored);
        QFETCH(bool, isCopy);
        QFETCH(bool, startsAtStoredTime);

        configure(true, true);
        // Chosen far from Now − 15 min, so the T_Room row shows which of the two rules applied.
        const TDateTime storedTime = At(2024, 3, 1, 12, 0);
        if (stored)
            QVERIFY(exec(u"insert into T_Room(RoomNo, LastCheckInTime) values('000101', "_s +
                         Exact(storedTime) + u')'));
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        Child<QCheckBox>(&form, u"IsCopyCheckBox"_s)->setChecked(isCopy);
        QTest::mouseClick(Child<QPushButton>(&form, u"WriteCardBtn"_s), Qt::LeftButton);

        QVERIFY(boxes.Boxes.isEmpty());
        QCOMPARE(JournalCalls(u"W_Card"_s), 1);
        const TDateTime startTime =
            startsAtStoredTime ? storedTime : DateTime::AddMinutes(Now, -DelayMinutes);
        QCOMPARE(roomRows(), QStringList{u"000101 "_s + Exact(startTime)});
        const QList<QVariantList> records = issueRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].at(1).toString(), DefaultCardNo);
        QCOMPARE(Exact(records[0].at(4).toDouble()), Exact(startTime));
        QCOMPARE(records[0].at(7).toBool(), isCopy);
    }

    void dateThatDoesNotExistWritesNothing_data()
    {
        QTest::addColumn<QString>("checkIn");
        QTest::addColumn<QString>("checkOut");

        // Both rows hold 30 February, which does not exist; the error box quotes that text
        // whichever box it is in.
        QTest::newRow("check-out") << u"2024-03-04 23:30:00"_s << u"2024-02-30 10:00:00"_s;
        QTest::newRow("check-in") << u"2024-02-30 10:00:00"_s << u"2024-03-07 00:30:00"_s;
    }
    void dateThatDoesNotExistWritesNothing()
    {
        QFETCH(QString, checkIn);
        QFETCH(QString, checkOut);

        configure(true, true);
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        auto* WriteCardBtn = Child<QPushButton>(&form, u"WriteCardBtn"_s);
        // A copy card would store the room first.
        Child<QCheckBox>(&form, u"IsCopyCheckBox"_s)->setChecked(true);
        Child<QLineEdit>(&form, u"CheckInDateTimeTxt"_s)->setText(checkIn);
        Child<QLineEdit>(&form, u"CheckOutDateTimeTxt"_s)->setText(checkOut);
        QTest::mouseClick(WriteCardBtn, Qt::LeftButton);

        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, u"“2024-02-30 10:00:00”不是有效的日期时间."_s);
        QCOMPARE(boxes.Boxes[0].Caption, ApplicationTitle());
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        QVERIFY(form.isVisible());
        // The invalid date stops the write before the room store is touched: no simulator call, no
        // room row, no record, and the button is enabled again.
        QVERIFY(SimulatorJournal().isEmpty());
        QVERIFY(roomRows().isEmpty());
        QVERIFY(issueRecords().isEmpty());
        QVERIFY(WriteCardBtn->isEnabled());
    }

    void refusedRoomNumberIsExplainedAndNothingIsWritten_data()
    {
        QTest::addColumn<QString>("roomNo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a letter") << u"0A1"_s
                                  << u"房号“0A1”只能由数字组成，不能构成卡号，没有写卡。"_s;
        QTest::newRow("too many digits")
            << u"12345678"_s << u"房号“12345678”位数太多，不能构成卡号，没有写卡。"_s;
    }
    void refusedRoomNumberIsExplainedAndNothingIsWritten()
    {
        // Our driver checks that the card number can be formed before it writes, so no card
        // exists that no record knows of: the write answers false instead of failing after
        // W_Card, and the failed write is recorded like any other.
        QFETCH(QString, roomNo);
        QFETCH(QString, reason);
        configure(true, true);
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        // Building and floor keep their defaults "00" and "01", so the record's room number is
        // "0001" followed by the typed text.
        Child<QLineEdit>(&form, u"RoomNoTxt"_s)->setText(roomNo);
        QTest::mouseClick(Child<QPushButton>(&form, u"WriteCardBtn"_s), Qt::LeftButton);

        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, reason);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        QCOMPARE(JournalCalls(u"W_Card"_s), 0);
        // A new card that fails this check leaves T_Room empty, yet a record with card number 0 is
        // written.
        QVERIFY(logTexts().contains(u"发卡失败,房号无法构成卡号:"_s + roomNo));
        QVERIFY(roomRows().isEmpty()); // a new card that was not written stores no time
        const QList<QVariantList> records = issueRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].at(1).toString(), u"0"_s);
        QCOMPARE(records[0].at(2).toString(), u"0001"_s + roomNo);
    }

    void implausibleTimesAreExplainedAndNothingIsWritten_data()
    {
        QTest::addColumn<QByteArray>("encoder"); // the [Encoder] lines of Option.ini
        QTest::addColumn<QString>("checkIn");
        QTest::addColumn<QString>("checkOut");
        QTest::addColumn<QString>("reason"); // empty: the card is written

        const QString in = u"2024-03-04 23:30:00"_s;
        const QString out = u"2024-03-07 00:30:00"_s;
        const QByteArray on = "RefuseImplausibleTimes=1"_ba;
        // With the setting off, a backwards stay and a time without date are both written; with it
        // on they are refused. MaxStayDays=2 refuses the default stay, 23:30 on 4 March to 00:30
        // on 7 March, two days and one hour.
        QTest::newRow("off, backwards") << QByteArray() << out << in << QString();
        QTest::newRow("off, time alone") << QByteArray() << u"23:30:00"_s << out << QString();
        QTest::newRow("on, plain stay") << on << in << out << QString();
        QTest::newRow("on, backwards")
            << on << out << in << u"退房时间不晚于入住时间，没有写卡。"_s;
        QTest::newRow("on, time alone")
            << on << u"23:30:00"_s << out << u"入住或退房时间没有日期，没有写卡。"_s;
        QTest::newRow("on, longer than MaxStayDays")
            << on + "\r\nMaxStayDays=2" << in << out << u"住宿超过2天，没有写卡。"_s;
    }
    void implausibleTimesAreExplainedAndNothingIsWritten()
    {
        QFETCH(QByteArray, encoder);
        QFETCH(QString, checkIn);
        QFETCH(QString, checkOut);
        QFETCH(QString, reason);

        // The [Encoder] section is read once, when the program's objects are made.
        m_program.reset();
        // Appended to the Option.ini init wrote, after the old fixture is gone; the fixture built
        // next reads it.
        Put(u"Option.ini"_s, Contents(u"Option.ini"_s) + "[Encoder]\r\n" + encoder + "\r\n");
        TProgramObjectsFixture::TSetup setup;
        setup.LogClock = setup.Clock = &m_clock;
        m_program = std::make_unique<TProgramObjectsFixture>(m_dir->path(), setup);

        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        Child<QLineEdit>(&form, u"CheckInDateTimeTxt"_s)->setText(checkIn);
        Child<QLineEdit>(&form, u"CheckOutDateTimeTxt"_s)->setText(checkOut);
        QTest::mouseClick(Child<QPushButton>(&form, u"WriteCardBtn"_s), Qt::LeftButton);

        // An empty reason means the card is written: no box, one W_Card call and one record.
        if (reason.isEmpty()) {
            QVERIFY(boxes.Boxes.isEmpty());
            QCOMPARE(JournalCalls(u"W_Card"_s), 1);
            QCOMPARE(issueRecords().size(), 1);
            return;
        }
        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, reason);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        QCOMPARE(JournalCalls(u"W_Card"_s), 0);
        const QStringList log = logTexts();
        // The refusal is the only log entry. chopped(6) drops the reason's last six characters
        // "，没有写卡。", so for MaxStayDays the entry must begin with "房间(01)拒绝发卡：住宿超过2天".
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith(u"房间(01)拒绝发卡："_s + reason.chopped(6)),
                 qPrintable(log[0]));
        // Unlike a refused room number, refused times leave no record at all.
        QVERIFY(issueRecords().isEmpty());
    }

    void readShowsTheCardNumber()
    {
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        auto* ReadCardBtn = Child<QPushButton>(&form, u"ReadCardBtn"_s);
        auto* CardNoTxt = Child<QLineEdit>(&form, u"CardNoTxt"_s);
        // Write first so the read has a card; the read shows the number written, DefaultCardNo.
        QTest::mouseClick(Child<QPushButton>(&form, u"WriteCardBtn"_s), Qt::LeftButton);
        QTest::mouseClick(ReadCardBtn, Qt::LeftButton);
        QCOMPARE(CardNoTxt->text(), DefaultCardNo);

        QTest::mouseClick(Child<QPushButton>(&form, u"EraseCardBtn"_s), Qt::LeftButton);
        QCOMPARE(SimulatorJournal().last(), u"L_Card|3|1"_s);
        // The erase empties the simulator's card file, so the next read sees a blank card.
        QCOMPARE(Contents(u"EncoderCard.txt"_s), QByteArray());
        QCOMPARE(CardNoTxt->text(), DefaultCardNo); // erasing shows nothing

        // A blank card: the driver answers false and the box shows 0.
        QTest::mouseClick(ReadCardBtn, Qt::LeftButton);
        QCOMPARE(SimulatorJournal().last(), u"R_Card|3|-3"_s);
        QCOMPARE(CardNoTxt->text(), u"0"_s);
        QVERIFY(boxes.Boxes.isEmpty());
    }

    void readErrorLeavesTheNumberAndShowsTheError()
    {
        // The card file holds three '+' fields, but CardLine makes the read return the two-field
        // line that the error box quotes.
        layCard("0101+1+2024-03-05 14:07:00");
        EncoderSettings("CardLine=0101+2024-03-05 14:07:00");
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        auto* ReadCardBtn = Child<QPushButton>(&form, u"ReadCardBtn"_s);
        auto* CardNoTxt = Child<QLineEdit>(&form, u"CardNoTxt"_s);
        CardNoTxt->setText(u"12345"_s);
        QTest::mouseClick(ReadCardBtn, Qt::LeftButton);

        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, u"卡数据“0101+2024-03-05 14:07:00”少于三个字段."_s);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        // A failed read keeps the text that was in the number box.
        QCOMPARE(CardNoTxt->text(), u"12345"_s);
        QVERIFY(form.isVisible());
        QVERIFY(ReadCardBtn->isEnabled());

        // The dialog goes on working.
        EncoderSettings("");
        QTest::mouseClick(ReadCardBtn, Qt::LeftButton);
        QCOMPARE(CardNoTxt->text(), u"2024030514070101"_s);
    }

    void openCloseAndBeepChangeNothingVisible()
    {
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        const QStringList before = boxTexts(form);
        // Each of the three buttons is checked on its own, so a change by any one of them fails at
        // that button.
        for (const QString& button : {u"OpenPortBtn"_s, u"beepBtn"_s, u"ClosePortBtn"_s}) {
            QTest::mouseClick(Child<QPushButton>(&form, button), Qt::LeftButton);
            QCOMPARE(boxTexts(form), before);
        }
        QVERIFY(boxes.Boxes.isEmpty());
        QVERIFY(SimulatorJournal().isEmpty());
        QVERIFY(form.isVisible());
    }

    void controlsWaitWhileARequestHoldsTheEncoder()
    {
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        auto* WriteCardBtn = Child<QPushButton>(&form, u"WriteCardBtn"_s);
        QStringList disabled;
        bool stayedOpen = false;
        // The action runs while the dialog's write waits behind the hold, so it sees the dialog in
        // its busy state.
        WhileBusy busy(form, *m_program->Queue, [&](EncoderHold&) {
            // The window still handles events while the write waits for the encoder.
            for (QWidget* control : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!control->isEnabled() && !qobject_cast<QLabel*>(control))
                    disabled << control->objectName();
            QTest::mouseClick(WriteCardBtn, Qt::LeftButton); // no second write
            // Both needed: close() returns false when the close is refused, and the window must
            // still be shown.
            stayedOpen = !form.close() && form.isVisible();
        });
        QTest::mouseClick(WriteCardBtn, Qt::LeftButton);

        QVERIFY(busy.Ran);
        // 13 is every non-label control listed in layout_data, so all of them were disabled while
        // the write waited.
        QCOMPARE(disabled.size(), 13);
        QVERIFY(stayedOpen);
        QCOMPARE(JournalCalls(u"W_Card"_s), 1);
        QCOMPARE(issueRecords().size(), 1);
        // The close asked for meanwhile happens once the write is done.
        QVERIFY(!form.isVisible());
        // The close deferred during the write ends the dialog as rejected.
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(boxes.Boxes.isEmpty());
        QVERIFY(WriteCardBtn->isEnabled());
    }

    void requestServedWhileTheDialogIsOpen()
    {
        const TDoorlockMessageHandler handler(m_program->Objects);
        // Each request goes to a handler over the same program objects as the dialog, so socket
        // requests and the dialog share one encoder queue.
        TTCPServer server([&handler](TConnection& connection, const QString& request) {
            handler.HandleMessage(connection, request);
        });
        // Port 0 lets the system choose a free port, read back through Port() for each exchange.
        server.Activate(0);
        const QByteArray readCard = TDoorRequestText::Operation(u"ReadCard", u"7").toUtf8();
        const QByteArray answerFor0101 =
            TDoorAnswer{{}, u"200"_s, u"读卡成功"_s, u"2024030514070101"_s}.Text().toUtf8();

        layCard("0101+1+2024-03-05 14:07:00");
        MessageBoxRecorder boxes;
        TDoorlockTestForm form(m_program->Objects);
        form.show();
        QCOMPARE(Exchange(server.Port(), readCard), answerFor0101);

        // A request arrives while the dialog's read waits for the encoder.
        QByteArray answerDuringRead;
        WhileBusy busy(form, *m_program->Queue, [&](EncoderHold& hold) {
            // The hold is released before the exchange, so the request is not queued behind the
            // test's own blocking job.
            hold.Release();
            answerDuringRead = Exchange(server.Port(), readCard);
        });
        QTest::mouseClick(Child<QPushButton>(&form, u"ReadCardBtn"_s), Qt::LeftButton);
        QVERIFY(busy.Ran);
        QCOMPARE(answerDuringRead, answerFor0101);
        QCOMPARE(Child<QLineEdit>(&form, u"CardNoTxt"_s)->text(), u"2024030514070101"_s);

        // The card written in the dialog is the one the next request reads.
        QTest::mouseClick(Child<QPushButton>(&form, u"WriteCardBtn"_s), Qt::LeftButton);
        QVERIFY(Exchange(server.Port(), readCard)
                    .contains(QByteArray("<CardNo>" + DefaultCardNo.toLatin1())));
        // Four reads: the exchange before, the one during the dialog's read, the dialog's read
        // itself, and the exchange after the write.
        QCOMPARE(JournalCalls(u"R_Card"_s), 4);
        QVERIFY(boxes.Boxes.isEmpty());
        server.Deactivate();
    }
};

QTEST_MAIN(tst_DoorlockTestForm)
#include "tst_doorlocktestform.moc"
