/*
 * Tests the main window over real program objects in a fresh temporary directory per test, with
 * Option.ini naming the port the listener should use. The test starts the shared listener through
 * a TListenerSwitch before building the window, as the program does, and stops it in cleanup; the
 * window only reports it. Checks cover the command texts, menus and tool bar, the status line's
 * labels for the listener, allowed hosts, encoder library and outbox, and the administrator prompt
 * that guards closing, exit, options and password change. Modal dialogs are driven by callbacks
 * queued with WhenModalShown before the command that opens them; the options dialog is mostly
 * replaced by a counter.
 */
#include "core/DateTime.h"
#include "core/DoorlockError.h"
#include "core/LogFile.h"
#include "core/Option.h"
#include "core/SysOption.h"
#include "doorlock/CardWRLibrary.h"
#include "doorlock/VeltraKandorDoorlock.h"
#include "gui/AboutForm.h"
#include "gui/ChangePasswordForm.h"
#include "gui/CheckPasswordForm.h"
#include "gui/DoorlockTestForm.h"
#include "gui/MainForm.h"
#include "gui/OptionForm.h"
#include "records/DoorlockRecordManager.h"
#include "service/AllowedHosts.h"
#include "service/ListenerSwitch.h"
#include "service/TCPServer.h"
#include "support/Child.h"
#include "support/FreePort.h"
#include "support/LogEntries.h"
#include "support/MessageBoxRecorder.h"
#include "support/ModalDriver.h"
#include "support/ProgramObjectsFixture.h"
#include "support/SimulatorLibrary.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Answers the password prompt with the given entry, or cancels it when entry is null.
void answerPrompt(const QString& entry)
{
    // The callback receives the next modal dialog, which must be the password prompt; a null entry
    // cancels, while an empty but non-null entry would be typed and confirmed.
    WhenModalShown([entry](QWidget* dialog) {
        auto* prompt = qobject_cast<TCheckPasswordForm*>(dialog);
        QVERIFY(prompt);
        auto* btnCancel = Child<QPushButton>(prompt, u"btnCancel"_s);
        if (entry.isNull()) {
            QTest::mouseClick(btnCancel, Qt::LeftButton);
            return;
        }
        Child<QLineEdit>(prompt, u"edtPswd"_s)->setText(entry);
        QTest::mouseClick(Child<QPushButton>(prompt, u"btnOK"_s), Qt::LeftButton);
        // A prompt still shown after OK refused the entry; Cancel then ends its modal loop so the
        // command can return.
        if (prompt->isVisible())
            QTest::mouseClick(btnCancel, Qt::LeftButton);
    });
}

// Answers the password prompt with the right password and then hands the dialog that the
// command opens next to the action.
void confirmPromptThen(std::function<void(QWidget*)> nextDialog)
{
    WhenModalShown([nextDialog](QWidget* dialog) {
        auto* prompt = qobject_cast<TCheckPasswordForm*>(dialog);
        QVERIFY(prompt);
        Child<QLineEdit>(prompt, u"edtPswd"_s)->setText(u"tervix"_s);
        QTest::mouseClick(Child<QPushButton>(prompt, u"btnOK"_s), Qt::LeftButton);
        // Only now: the next dialog may take the prompt's address, so it cannot be told
        // apart by that, but the prompt is already hidden.
        QVERIFY(!prompt->isVisible());
        WhenModalShown(nextDialog);
    });
}

// True when a local connection succeeds within two seconds, meaning the listener is accepting.
bool connects(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

} // namespace

class tst_MainForm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TProgramObjectsFixture> m_program;
    std::unique_ptr<TListenerSwitch> m_listener;
    // Counts calls of the options hook set in loadObjects, so a test can see whether a command
    // reached the options dialog.
    int m_optionsShown = 0;
    // The window shows the listener; what it does with a request is not its concern.
    std::unique_ptr<TTCPServer> m_server =
        std::make_unique<TTCPServer>([](TConnection&, const QString&) {});

    // Replaces the whole Option.ini with only the listener port, which may lie outside 1–65535 on
    // purpose; it must be written before loadObjects, whose fixture reads the file.
    void writeIni(int port)
    {
        QFile ini(m_dir->filePath(u"Option.ini"_s));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[SysOption]\r\nDoorlockPortNo=" + QByteArray::number(port) + "\r\n");
    }

    // Reads the log named in loadObjects' setup.
    QStringList logEntries() const { return LogEntries(LogText(m_dir->filePath(u"test.LOG"_s))); }

    // The program's objects; a record store, with an outbox and a short wait, only when asked.
    void loadObjects(bool withStore = false)
    {
        TProgramObjectsFixture::TSetup setup;
        setup.LogName = u"test.LOG"_s;
        setup.Store = withStore;
        setup.Outbox = withStore;
        setup.StoreWaitMs = 300;
        // The previous objects are destroyed before the new ones are built over the same
        // directory.
        m_program.reset();
        m_program = std::make_unique<TProgramObjectsFixture>(m_dir->path(), setup);
        m_program->Doorlock->SetOptionsDialog([this] { ++m_optionsShown; });
        // A new switch over the shared server, the new SysOption and the new log, so it reads the
        // port just written.
        m_listener = std::make_unique<TListenerSwitch>(*m_server, *m_program->SysOption,
                                                       m_program->Log.get());
    }

    // As the program starts the listener before its window exists: a port it cannot use is kept
    // for the window to show.
    void listen()
    {
        try {
            m_listener->Start();
        } catch (const DoorlockError&) {
        }
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_optionsShown = 0;
        // A port nobody listens on, so a plain listen() succeeds.
        writeIni(FreePort());
        loadObjects();
    }

    // m_dir is not reset here; the next init replaces it.
    void cleanup() { m_listener->Stop(); }

    void noticeFollowsTheListenerLine()
    {
        TMainForm form(m_program->Objects, *m_listener);
        form.ShowNotice(u"no encoder library"_s);
        // The listener line is the memo's first line whether or not the server listens, as the
        // port tests also show.
        QCOMPARE(Child<QPlainTextEdit>(&form, u"InfoMemo"_s)->toPlainText(),
                 u"门锁接口监听服务器已经启动...\nno encoder library"_s);
    }

    void creationSetsTitleAndShowsTheListener()
    {
        listen();
        TMainForm form(m_program->Objects, *m_listener);
        QCOMPARE(form.windowTitle(), u"QuorlinStayra门锁接口"_s);
        QCOMPARE(QCoreApplication::applicationName(), u"QuorlinStayra门锁接口"_s);
        QCOMPARE(Child<QPlainTextEdit>(&form, u"InfoMemo"_s)->toPlainText(),
                 u"门锁接口监听服务器已经启动..."_s);
        QVERIFY(m_server->IsActive());
        QVERIFY(connects(m_server->Port()));
    }

    void commandsMenusAndToolBar()
    {
        TMainForm form(m_program->Objects, *m_listener);
        QCOMPARE(Child<QAction>(&form, u"OptionAction"_s)->text(), u"选项(&O)..."_s);
        QCOMPARE(Child<QAction>(&form, u"ChangePasswordAction"_s)->text(), u"更改管理员密码(&C)"_s);
        QCOMPARE(Child<QAction>(&form, u"AboutAction"_s)->text(), u"关于(&A)..."_s);
        QCOMPARE(Child<QAction>(&form, u"ExitAction"_s)->text(), u"退出(&X)"_s);
        auto* TestAction = Child<QAction>(&form, u"TestAction"_s);
        QCOMPARE(TestAction->text(), u"测试(&T)"_s);
        QVERIFY(TestAction->icon().isNull());

        auto* MainMenu = Child<QMenuBar>(&form, u"MainMenu"_s);
        QStringList menus;
        for (QAction* menu : MainMenu->actions())
            menus << menu->text();
        QCOMPARE(menus, (QStringList{u"文件(&F)"_s, u"工具(&T)"_s, u"帮助(&H)"_s}));
        const QList<QAction*> tools = MainMenu->actions().at(1)->menu()->actions();
        auto* N1 = Child<QAction>(&form, u"N1"_s);
        // The tools menu's order, with N1 as a separator between the option commands and the
        // password change.
        QCOMPARE(tools, (QList<QAction*>{Child<QAction>(&form, u"OptionMenuItem"_s),
                                         Child<QAction>(&form, u"T1"_s), N1,
                                         Child<QAction>(&form, u"ChangePasswordMenuItem"_s)}));
        QVERIFY(N1->isSeparator());

        auto* ToolBar = Child<QToolBar>(&form, u"ToolBar"_s);
        QStringList buttons;
        for (QObject* child : ToolBar->children())
            if (auto* button = qobject_cast<QToolButton*>(child); button && button->defaultAction())
                buttons << button->objectName();
        QCOMPARE(buttons, (QStringList{u"OptionButton"_s, u"ChangePasswordButton"_s,
                                       u"HelpButton"_s, u"ExitButton"_s}));
        QCOMPARE(ToolBar->iconSize(), QSize(16, 16));
    }

    void portInUseShowsErrorAndWindowStillOpens()
    {
        QTcpServer holder;
        // The holder keeps the port busy for the whole test; its port is written so the listener's
        // bind fails.
        QVERIFY(holder.listen(QHostAddress::AnyIPv4));
        writeIni(holder.serverPort());
        loadObjects();
        MessageBoxRecorder boxes;
        listen();
        // The listener has no box of its own: the window shows it as it opens.
        QVERIFY(boxes.Boxes.isEmpty());
        TMainForm form(m_program->Objects, *m_listener);
        // The failure recorded by listen() shows as one error box when the window is built, with
        // the program's title as caption.
        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text,
                 u"Could not bind socket. Address and port are already in use."_s);
        QCOMPARE(boxes.Boxes[0].Caption, u"QuorlinStayra门锁接口"_s);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        QCOMPARE(Child<QPlainTextEdit>(&form, u"InfoMemo"_s)->toPlainText(),
                 u"门锁接口监听服务器已经启动..."_s);
        QVERIFY(!m_server->IsActive());
        // The box is gone once closed; the log keeps it for hotel IT.
        QVERIFY(logEntries().contains(
            u"Could not bind socket. Address and port are already in use."_s));
    }

    void portOutsideThePortRangeIsRefused_data()
    {
        QTest::addColumn<int>("port");
        // Each value lies outside 1–65535; the row is named after it.
        for (const int port : {0, -1, 65536, 99999})
            QTest::newRow(qPrintable(QString::number(port))) << port;
    }
    void portOutsideThePortRangeIsRefused()
    {
        QFETCH(int, port);
        writeIni(port);
        loadObjects();
        MessageBoxRecorder boxes;
        listen();
        TMainForm form(m_program->Objects, *m_listener);
        const QString message =
            u"Could not bind socket. DoorlockPortNo %1 is not a port number from 1 to 65535."_s.arg(
                port);
        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, message);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        QVERIFY(logEntries().contains(message));
        QVERIFY(!m_server->IsActive());
        QCOMPARE(Child<QPlainTextEdit>(&form, u"InfoMemo"_s)->toPlainText(),
                 u"门锁接口监听服务器已经启动..."_s);
    }

    // Where the listener listens, or why it does not.
    void statusLineShowsTheListener_data()
    {
        QTest::addColumn<QString>("port"); // "free", "in use" or the number of the settings
        QTest::addColumn<QString>("expected");
        QTest::newRow("listening") << u"free"_s << u"监听端口 %1"_s;
        QTest::newRow("in use") << u"in use"_s << u"未监听：端口 %1 已被占用"_s;
        QTest::newRow("0") << u"0"_s << u"未监听：端口 %1 不在 1–65535 之间"_s;
        QTest::newRow("65536") << u"65536"_s << u"未监听：端口 %1 不在 1–65535 之间"_s;
    }
    void statusLineShowsTheListener()
    {
        QFETCH(QString, port);
        QFETCH(QString, expected);
        // Declared outside the branches so the "in use" port stays busy until the test ends.
        QTcpServer holder;
        int number = 0;
        if (port == u"free"_s) {
            number = FreePort();
        } else if (port == u"in use"_s) {
            QVERIFY(holder.listen(QHostAddress::AnyIPv4));
            number = holder.serverPort();
        } else {
            number = port.toInt();
        }
        writeIni(number);
        loadObjects();
        MessageBoxRecorder boxes;
        listen();
        TMainForm form(m_program->Objects, *m_listener);
        // expected's %1 is filled with the port the settings named, also for refused numbers.
        QCOMPARE(Child<QLabel>(&form, u"PortLabel"_s)->text(), expected.arg(number));
    }

    void statusLineShowsWhoMayIssueKeys_data()
    {
        QTest::addColumn<QString>("allowedHosts");
        QTest::addColumn<QString>("expected");
        // Empty and blank settings both mean every host may issue keys.
        QTest::newRow("empty") << QString() << u"所有主机均可发卡"_s;
        QTest::newRow("blank") << u"  "_s << u"所有主机均可发卡"_s;
        QTest::newRow("one") << u"192.168.10.5"_s << u"允许的主机：1 项"_s;
        QTest::newRow("three") << u"192.168.10.5, 10.20.0.0/16, fd00::/8"_s
                               << u"允许的主机：3 项"_s;
        // A refused entry matches nobody: the line must not count it as allowed, nor read as
        // if every host could issue keys.
        QTest::newRow("one refused beside one")
            << u"192.168.10.5, 10.0.0.300"_s << u"允许的主机：1 项（另有 1 项无法使用）"_s;
        // Both entries here are refused by TAllowedHosts::Parse, so the line reports two unusable
        // entries and that every host is refused.
        QTest::newRow("only refused")
            << u"10.0.0.300, 192.168.1.5/0"_s << u"允许的主机：2 项无法使用，所有主机均被拒绝"_s;
    }
    void statusLineShowsWhoMayIssueKeys()
    {
        QFETCH(QString, allowedHosts);
        QFETCH(QString, expected);
        TMainForm form(m_program->Objects, *m_listener);
        form.ShowAllowedHosts(TAllowedHosts::Parse(allowedHosts));
        QCOMPARE(Child<QLabel>(&form, u"HostsLabel"_s)->text(), expected);
    }

    void statusLineNamesTheEncoderLibrary_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("simulator") << true;
        QTest::newRow("none") << false;
    }
    void statusLineNamesTheEncoderLibrary()
    {
        QFETCH(bool, present);
        // As start-up opens it: beside the program, or in a folder without one.
        const QString folder =
            present ? qEnvironmentVariable("DOORLOCK_BIN_DIR") + u'/' : m_dir->path() + u'/';
        const auto library =
            TCardWRLibrary::Open(folder, TEncoderSettings(), [](const QString&) {});
        QCOMPARE(library->Problem().isEmpty(), present);
        TMainForm form(m_program->Objects, *m_listener);
        // The window gets only the description and the problem text, not the library itself.
        form.ShowEncoderLibrary(library->Description(), library->Problem());
        auto* LibraryLabel = Child<QLabel>(&form, u"LibraryLabel"_s);
        if (present) {
            QCOMPARE(LibraryLabel->text(), u"编码器库："_s + library->Description());
            QVERIFY(LibraryLabel->text().contains(u"CardWR"_s));
        } else {
            QCOMPARE(LibraryLabel->text(), u"编码器库：不可用"_s);
            // Why, for the operator who points at it.
            QCOMPARE(LibraryLabel->toolTip(), library->Problem());
        }
    }

    // The store's thread fills and empties the outbox; the line follows by itself.
    void statusLineCountsRecordsWaitingToBeStored()
    {
        // The record store opens Client.db in the working directory, so it must be there before
        // loadObjects(true).
        QVERIFY(QFile::copy(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/Client.db"_s,
                            m_dir->filePath(u"Client.db"_s)));
        loadObjects(true);
        TDoorlockRecordManager& store = *m_program->Store;
        TMainForm form(m_program->Objects, *m_listener);
        auto* OutboxLabel = Child<QLabel>(&form, u"OutboxLabel"_s);
        QCOMPARE(OutboxLabel->text(), u"待存记录：0"_s);

        const QString holder = u"holder"_s;
        {
            // Another program holds the database: the writes go to the outbox.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, holder);
            db.setDatabaseName(m_dir->filePath(u"Client.db"_s));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(u"BEGIN EXCLUSIVE"_s));
            for (int i = 1; i <= 2; ++i) {
                TStoreWrite write;
                write.Kind = TStoreWrite::TKind::RoomTime;
                write.RoomNo = u"0101"_s;
                // Two different times, 45357.5 and 45358.5, so the two writes are not the same
                // record.
                write.LastCheckInTime = 45356.5 + i;
                QVERIFY(!store.Settle(store.StartWrite(write)));
            }
            QCOMPARE(store.OutboxSize(), 2);
            // QTRY_COMPARE waits while events run, since the label follows the store's thread
            // rather than this call.
            QTRY_COMPARE(OutboxLabel->text(), u"待存记录：2"_s);
            QVERIFY(query.exec(u"ROLLBACK"_s));
            // The handles live inside the braces, so no QSqlDatabase or QSqlQuery uses the
            // connection when removeDatabase runs; the rollback frees the lock and the store's
            // thread empties the outbox within the two-minute wait.
            db.close();
        }
        QSqlDatabase::removeDatabase(holder);
        QTRY_COMPARE_WITH_TIMEOUT(OutboxLabel->text(), u"待存记录：0"_s, 120000);
        QCOMPARE(store.OutboxSize(), 0);
    }

    // A record the database refuses for good is set aside; the line says so until restart.
    void statusLineCountsRecordsSetAside()
    {
        const QString db = m_dir->filePath(u"Client.db"_s);
        QVERIFY(QFile::copy(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/Client.db"_s, db));
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"admin"_s);
            admin.setDatabaseName(db);
            QVERIFY(admin.open());
            QSqlQuery query(admin);
            // The trigger aborts every insert into T_IssueCardRecord whose GuestName is 'Refused',
            // so only the write below is refused.
            QVERIFY(query.exec(u"create trigger refuse_guest before insert on T_IssueCardRecord "
                               u"when new.GuestName='Refused' begin "
                               u"select raise(abort,'refused'); end"_s));
            // The query is cleared and the database closed before removeDatabase, which expects no
            // handle still using the connection.
            query = QSqlQuery();
            admin.close();
        }
        QSqlDatabase::removeDatabase(u"admin"_s);
        loadObjects(true);
        TDoorlockRecordManager& store = *m_program->Store;
        TMainForm form(m_program->Objects, *m_listener);
        auto* OutboxLabel = Child<QLabel>(&form, u"OutboxLabel"_s);
        TStoreWrite write;
        write.RoomNo = u"0101"_s;
        write.GuestName = u"Refused"_s;
        QVERIFY(!store.Settle(store.StartWrite(write)));
        // The store sets the record aside, so the label ends with nothing waiting and one record
        // set aside.
        QTRY_COMPARE_WITH_TIMEOUT(OutboxLabel->text(), u"待存记录：0，搁置记录：1"_s, 120000);
    }

    void programLinesCannotBeUndone_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("nothing typed") << QString();
        QTest::newRow("after typing") << u"room 101 late"_s;
    }
    void programLinesCannotBeUndone()
    {
        QFETCH(QString, typed);
        TMainForm form(m_program->Objects, *m_listener);
        form.ShowNotice(u"no encoder library"_s);
        auto* InfoMemo = Child<QPlainTextEdit>(&form, u"InfoMemo"_s);
        const QString lines = InfoMemo->toPlainText();
        // The cursor is moved to the end so the typing follows the program's lines.
        InfoMemo->moveCursor(QTextCursor::End);
        QTest::keyClicks(InfoMemo, typed);
        QCOMPARE(InfoMemo->toPlainText(), lines + typed);
        // The operator's own typing goes, the program's lines stay.
        for (int i = 0; i <= typed.size(); ++i)
            QTest::keyClick(InfoMemo, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(InfoMemo->toPlainText(), lines);
    }

    void windowOpensCentredOnItsScreen()
    {
        TMainForm form(m_program->Objects, *m_listener);
        QPoint middle;
        QPoint screenMiddle;
        // Runs once ShowModal's event loop has started, measures the shown frame, then closes
        // without the prompt so ShowModal returns.
        QTimer::singleShot(0, &form, [&] {
            middle = form.frameGeometry().center();
            screenMiddle = form.screen()->availableGeometry().center();
            form.CloseWithoutPassword();
        });
        form.ShowModal();
        QVERIFY2((middle - screenMiddle).manhattanLength() <= 1,
                 qPrintable(u"window middle %1,%2, screen middle %3,%4"_s.arg(middle.x())
                                .arg(middle.y())
                                .arg(screenMiddle.x())
                                .arg(screenMiddle.y())));
    }

    void closeNeedsThePassword_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("closes");
        // Only the right password closes the window; a wrong entry and a cancelled prompt both
        // keep it open.
        QTest::newRow("wrong") << u"wrong"_s << false;
        QTest::newRow("cancelled") << QString() << false;
        QTest::newRow("right") << u"tervix"_s << true;
    }
    void closeNeedsThePassword()
    {
        QFETCH(QString, entry);
        QFETCH(bool, closes);
        MessageBoxRecorder boxes;
        listen();
        TMainForm form(m_program->Objects, *m_listener);
        form.show();
        // Queued before close(), which opens the prompt modally and returns whether the window
        // closed.
        answerPrompt(entry);
        QCOMPARE(form.close(), closes);
        QCOMPARE(form.isVisible(), !closes);
        // The listener keeps serving: the program stops it once the window has gone.
        QVERIFY(connects(m_server->Port()));
    }

    void exitCommandGoesThroughThePrompt()
    {
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        form.show();
        answerPrompt(QString());
        // The tool bar's action and the menu item both go through the prompt: the cancel keeps the
        // window, the right password closes it.
        Child<QAction>(&form, u"ExitAction"_s)->trigger();
        QVERIFY(form.isVisible());
        answerPrompt(u"tervix"_s);
        Child<QAction>(&form, u"ExitMenuItem"_s)->trigger();
        QVERIFY(!form.isVisible());
    }

    // A wrong administrator password names the prompt and the command it guards; the text
    // entered never reaches the log.
    void wrongPasswordIsLoggedWithItsCommand_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("command");
        QTest::newRow("Options") << u"OptionAction"_s << u"Options"_s;
        QTest::newRow("change password") << u"ChangePasswordAction"_s << u"changing the password"_s;
        QTest::newRow("exit") << u"ExitAction"_s << u"closing the program"_s;
    }

    void wrongPasswordIsLoggedWithItsCommand()
    {
        QFETCH(QString, action);
        QFETCH(QString, command);
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        form.show();
        // A wrong entry, so the command must stop at the prompt.
        answerPrompt(u"hunter2"_s);
        Child<QAction>(&form, action)->trigger();
        QVERIFY(form.isVisible());
        QCOMPARE(m_optionsShown, 0);
        // Exactly one log entry mentions the password: the prompt's title and the command it
        // guarded.
        QCOMPARE(
            logEntries().filter(u"password"_s),
            QStringList{u"wrong administrator password in the prompt \"请输入管理员密码\" for "_s +
                        command});
        // The whole log text is searched, not only its parsed entries.
        QVERIFY(!LogText(m_dir->filePath(u"test.LOG"_s)).contains(u"hunter2"_s));
    }

    void optionsAskForThePassword()
    {
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        // The window need not be shown for the prompt to appear; the cancel keeps the options
        // closed, then the right password through the tool button opens them once.
        answerPrompt(QString());
        Child<QAction>(&form, u"OptionAction"_s)->trigger();
        QCOMPARE(m_optionsShown, 0);
        answerPrompt(u"tervix"_s);
        Child<QToolButton>(&form, u"OptionButton"_s)->click();
        QCOMPARE(m_optionsShown, 1);
    }

    void optionsWithoutDeviceDoNothing()
    {
        // With no current door lock, the right password still leads to no options dialog and no
        // box.
        m_program->Objects.CurrentDoorlock = nullptr;
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        answerPrompt(u"tervix"_s);
        Child<QAction>(&form, u"OptionAction"_s)->trigger();
        QCOMPARE(m_optionsShown, 0);
        QVERIFY(boxes.Boxes.isEmpty());
    }

    void changePasswordNeedsThePasswordFirst()
    {
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        answerPrompt(u"wrong"_s);
        Child<QAction>(&form, u"ChangePasswordAction"_s)->trigger();
        QCOMPARE(m_program->SysOption->Password(), u"tervix"_s);
        // The refusal's box is the only one; the stored password is unchanged.
        QCOMPARE(boxes.Boxes.size(), 1); // only the prompt's refusal

        QWidget* owner = nullptr;
        confirmPromptThen([&owner](QWidget* dialog) {
            auto* change = qobject_cast<TChangePasswordForm*>(dialog);
            QVERIFY(change);
            owner = change->parentWidget();
            Child<QLineEdit>(change, u"edtPswd"_s)->setText(u"sunrise"_s);
            Child<QLineEdit>(change, u"edtConfirmPswd"_s)->setText(u"sunrise"_s);
            QTest::mouseClick(Child<QPushButton>(change, u"btnOK"_s), Qt::LeftButton);
        });
        Child<QToolButton>(&form, u"ChangePasswordButton"_s)->click();
        // The change dialog is owned by the main window.
        QCOMPARE(owner, &form);
        QCOMPARE(boxes.Boxes.last().Text, u"管理员密码更改成功！"_s);
        QCOMPARE(m_program->SysOption->Password(), u"sunrise"_s);
        // Loaded from the file afresh, so the new password reached Option.ini and not only memory.
        TSysOption reloaded(m_dir->filePath(u"Option.ini"_s));
        reloaded.Load();
        QCOMPARE(reloaded.Password(), u"sunrise"_s);
        // The change is logged, the new password is not.
        QVERIFY(logEntries().contains(u"administrator password changed"_s));
        QVERIFY(!LogText(m_dir->filePath(u"test.LOG"_s)).contains(u"sunrise"_s));
    }

    void optionsShowTheEncoderDialog()
    {
        // The real options dialog in place of the counter.
        m_program->Doorlock->SetOptionsDialog(
            [this] { ShowOptionForm(*m_program->Option, m_program->Log.get()); });
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        confirmPromptThen([](QWidget* dialog) {
            auto* options = qobject_cast<TOptionForm*>(dialog);
            QVERIFY(options);
            QVERIFY(!options->parentWidget());
            // Index 3 of the port list, which the check below reads back as COM4.
            Child<QComboBox>(options, u"PortNameCmb"_s)->setCurrentIndex(3);
            QTest::mouseClick(Child<QPushButton>(options, u"OKBtn"_s), Qt::LeftButton);
        });
        Child<QAction>(&form, u"OptionMenuItem"_s)->trigger();
        QCOMPARE(m_program->Option->PortName(), u"COM4"_s);
        // The only box asks for a restart before the new settings apply.
        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, u"请重新启动程序,以启用设置的参数！"_s);
        QVERIFY(logEntries().contains(u"encoder options saved: PortName=COM4"_s));
    }

    void aboutAsksForNoPassword()
    {
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        bool shown = false;
        WhenModalShown([&shown](QWidget* dialog) {
            auto* about = qobject_cast<TAboutForm*>(dialog);
            QVERIFY(about);
            // The about dialog has no owner and needs no password; after OK no modal window
            // remains.
            QVERIFY(!about->parentWidget());
            shown = about->windowTitle() == u"关于 QuorlinStayra门锁接口"_s;
            QTest::mouseClick(Child<QPushButton>(about, u"btnOK"_s), Qt::LeftButton);
        });
        Child<QToolButton>(&form, u"HelpButton"_s)->click();
        QVERIFY(shown);
        QVERIFY(boxes.Boxes.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void testOpensTheTestDialogWithoutThePassword()
    {
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        QString caption;
        bool hasOwner = true;
        // The first modal window is the test dialog itself, not a password prompt.
        WhenModalShown([&](QWidget* dialog) {
            auto* test = qobject_cast<TDoorlockTestForm*>(dialog);
            QVERIFY(test);
            caption = test->windowTitle();
            // The test dialog has no owner; closing it ends its modal loop so trigger() returns.
            hasOwner = test->parentWidget() != nullptr;
            test->close();
        });
        Child<QAction>(&form, u"T1"_s)->trigger();
        QCOMPARE(caption, u"测试"_s);
        QVERIFY(!hasOwner);
        QVERIFY(boxes.Boxes.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void testWithoutDeviceDoesNothing()
    {
        m_program->Objects.CurrentDoorlock = nullptr;
        MessageBoxRecorder boxes;
        TMainForm form(m_program->Objects, *m_listener);
        // Closes whatever might open, so a fault shows as a failure rather than a hang.
        bool opened = false;
        // A 10 ms guard that closes any modal window and records that one opened, so a dialog that
        // wrongly opens fails the test instead of blocking it.
        QTimer guard;
        guard.setInterval(10);
        connect(&guard, &QTimer::timeout, &guard, [&opened] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        guard.start();
        Child<QAction>(&form, u"TestAction"_s)->trigger();
        QVERIFY(!opened);
        QVERIFY(boxes.Boxes.isEmpty());
    }

    // The program starts the listener before the window exists and stops it after the window
    // has gone; the window only shows it.
    void windowNeitherStartsNorStopsTheListener()
    {
        {
            // A window made before listen() reports "未监听" and does not start the server.
            TMainForm form(m_program->Objects, *m_listener);
            QVERIFY(!m_server->IsActive());
            QCOMPARE(Child<QLabel>(&form, u"PortLabel"_s)->text(), u"未监听"_s);
        }
        listen();
        {
            // Destroying a window after listen() leaves the server accepting connections.
            TMainForm form(m_program->Objects, *m_listener);
        }
        QVERIFY(connects(m_server->Port()));
    }

    void windowsOpenedAfterTheShutdownSignalCloseAtOnce()
    {
        TMainForm form(m_program->Objects, *m_listener);
        form.CloseWithoutPassword();
        // A handler still unwinding opens a box or a dialog: nobody would close it. Should one
        // stay open, the guard closes it, so a fault fails here instead of hanging.
        int leftOpen = 0;
        // Every 5 seconds the guard closes and counts a modal left open; after the shutdown signal
        // the box and the prompt must return at once, so none is ever found.
        QTimer guard;
        guard.setInterval(5000);
        connect(&guard, &QTimer::timeout, &guard, [&leftOpen] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++leftOpen;
                modal->close();
            }
        });
        guard.start();
        TMessageBox::Show(&form, u"密码错误 ！"_s, u"提示"_s, TMessageBox::Icon::Error);
        // The prompt returns false without waiting for an answer once the window has been closed
        // without password.
        QVERIFY(!CheckAdminPassword(*m_program->SysOption, &form));
        QCOMPARE(leftOpen, 0);
    }

    void shutdownSignalSkipsThePrompt()
    {
        TMainForm form(m_program->Objects, *m_listener);
        // Fires during ShowModal, which then returns without any prompt being shown.
        QTimer::singleShot(50, &form, &TMainForm::CloseWithoutPassword);
        form.ShowModal(); // returns without a prompt to answer
        QVERIFY(!form.isVisible());
    }
};

QTEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
