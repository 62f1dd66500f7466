/*
 * Builds the main window, its commands and its status text, and runs it as a modal display until a
 * close is allowed. Each command is a QAction whose handler runs inside RunGuarded; menu items and
 * tool buttons only forward to these actions. ShowModal runs a local event loop that closeEvent or
 * CloseWithoutPassword quits. A normal close needs the administrator password.
 * CloseWithoutPassword sets a flag, closes open modal windows and, through an application-wide
 * event filter, also closes every modal window that shows afterwards.
 */
#include "gui/MainForm.h"

#include "core/LogFile.h"
#include "core/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "gui/AboutForm.h"
#include "gui/Artwork.h"
#include "gui/ChangePasswordForm.h"
#include "gui/CheckPasswordForm.h"
#include "gui/DoorlockTestForm.h"
#include "gui/MessageBox.h"
#include "gui/StatusLine.h"
#include "records/DoorlockRecordManager.h"
#include "service/ListenerSwitch.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString kTitle = u"QuorlinStayra门锁接口"_s;
}

QString TMainForm::Title()
{
    return kTitle;
}

TMainForm::TMainForm(const TProgramObjects& objects, const TListenerSwitch& listener,
                     QWidget* owner)
    : QMainWindow(owner), m_objects(objects), m_listener(listener)
{
    setObjectName(u"MainForm"_s);
    setWindowIcon(Artwork::ProgramIcon());
    QFont font(u"MS Sans Serif"_s);
    font.setPointSize(8);
    setFont(font);

    // Must be filled before CreateActions, which picks icons by index: 0 options, 1 password, 2
    // about, 3 exit.
    ImageList = {QIcon(Artwork::OptionsPicture()), QIcon(Artwork::ChangePasswordPicture()),
                 QIcon(Artwork::AboutPicture()), QIcon(Artwork::ExitPicture())};
    // The menus and the tool bar are built from the actions, so they must come after
    // CreateActions.
    CreateActions();
    CreateMenus();
    CreateToolBar();

    InfoMemo = new QPlainTextEdit(this);
    InfoMemo->setObjectName(u"InfoMemo"_s);
    InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo->setMinimumSize(857, 401);
    setCentralWidget(InfoMemo);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(u"StatusBar"_s);
    StatusBar->setFixedHeight(21);
    setStatusBar(StatusBar);
    StatusLine = new TStatusLine(StatusBar);
    // The outbox count is polled only when there is a record manager; the lambdas keep its raw
    // pointer, so the manager has to outlive the status line's timer.
    if (TDoorlockRecordManager* store = m_objects.RecordManager)
        StatusLine->WatchOutbox([store] { return store->OutboxSize(); },
                                [store] { return store->SetAsideCount(); });

    // An exception from FormCreate shows the error box instead of leaving the constructor.
    RunGuarded(this, [this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
    // The filter is installed on the application only by CloseWithoutPassword; removing a filter
    // that was never installed does nothing.
    QCoreApplication::instance()->removeEventFilter(this);
}

void TMainForm::CreateActions()
{
    auto makeAction = [this](const QString& name, const QString& caption, int picture,
                             void (TMainForm::*handler)()) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        // A negative picture means no icon, as with the test command.
        if (picture >= 0)
            action->setIcon(ImageList.at(picture));
        // Every trigger, from a menu item or a tool button alike, runs the handler under
        // RunGuarded, so an error shows a box instead of reaching the event loop.
        connect(action, &QAction::triggered, this,
                [this, handler] { RunGuarded(this, [this, handler] { (this->*handler)(); }); });
        return action;
    };
    OptionAction =
        makeAction(u"OptionAction"_s, u"选项(&O)..."_s, 0, &TMainForm::OptionActionExecute);
    ChangePasswordAction = makeAction(u"ChangePasswordAction"_s, u"更改管理员密码(&C)"_s, 1,
                                      &TMainForm::ChangePasswordActionExecute);
    AboutAction = makeAction(u"AboutAction"_s, u"关于(&A)..."_s, 2, &TMainForm::AboutActionExecute);
    ExitAction = makeAction(u"ExitAction"_s, u"退出(&X)"_s, 3, &TMainForm::ExitActionExecute);
    TestAction = makeAction(u"TestAction"_s, u"测试(&T)"_s, -1, &TMainForm::TestActionExecute);
}

// A menu entry that stands for an action: same caption and picture, runs the action.
QAction* TMainForm::MenuItemFor(QAction* action, const QString& name)
{
    // Icon and caption are copied when the item is made, so later changes to the action do not
    // reach the menu.
    auto* item = new QAction(action->icon(), action->text(), this);
    item->setObjectName(name);
    // The item only triggers the action, so the handler and its guard run once, through the
    // action's own connection.
    connect(item, &QAction::triggered, action, &QAction::trigger);
    return item;
}

void TMainForm::CreateMenus()
{
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(u"MainMenu"_s);
    setMenuBar(MainMenu);

    QMenu* fileMenu = MainMenu->addMenu(u"文件(&F)"_s);
    ExitMenuItem = MenuItemFor(ExitAction, u"ExitMenuItem"_s);
    fileMenu->addAction(ExitMenuItem);

    QMenu* toolsMenu = MainMenu->addMenu(u"工具(&T)"_s);
    OptionMenuItem = MenuItemFor(OptionAction, u"OptionMenuItem"_s);
    T1 = MenuItemFor(TestAction, u"T1"_s);
    ChangePasswordMenuItem = MenuItemFor(ChangePasswordAction, u"ChangePasswordMenuItem"_s);
    toolsMenu->addAction(OptionMenuItem);
    toolsMenu->addAction(T1);
    N1 = toolsMenu->addSeparator();
    N1->setObjectName(u"N1"_s);
    toolsMenu->addAction(ChangePasswordMenuItem);

    QMenu* helpMenu = MainMenu->addMenu(u"帮助(&H)"_s);
    AboutMenuItem = MenuItemFor(AboutAction, u"AboutMenuItem"_s);
    helpMenu->addAction(AboutMenuItem);
}

QToolButton* TMainForm::ToolButtonFor(QAction* action, const QString& name)
{
    auto* button = new QToolButton(ToolBar);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

void TMainForm::CreateToolBar()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(u"ToolBar"_s);
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setFixedHeight(25);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    OptionButton = ToolButtonFor(OptionAction, u"OptionButton"_s);
    ChangePasswordButton = ToolButtonFor(ChangePasswordAction, u"ChangePasswordButton"_s);
    HelpButton = ToolButtonFor(AboutAction, u"HelpButton"_s);
    ExitButton = ToolButtonFor(ExitAction, u"ExitButton"_s);
    ToolBar->addWidget(OptionButton);
    ToolBar->addWidget(ChangePasswordButton);
    ToolBar->addSeparator();
    ToolBar->addWidget(HelpButton);
    ToolBar->addSeparator();
    ToolBar->addWidget(ExitButton);
}

void TMainForm::FormCreate()
{
    // ApplicationTitle falls back to the application name, so from here on error boxes carry this
    // title.
    QCoreApplication::setApplicationName(kTitle);
    setWindowTitle(kTitle);
    ShowListenerStart();
}

void TMainForm::ShowListenerStart()
{
    AppendProgramLine(u"门锁接口监听服务器已经启动..."_s);
    StatusLine->ShowListener(m_listener.State(), m_listener.Port());
    // Nothing listens until the program is started again: the operator learns it as the
    // window opens.
    if (const QString& problem = m_listener.Problem(); !problem.isEmpty())
        ShowErrorBox(this, problem);
}

void TMainForm::ShowAllowedHosts(const TAllowedHosts& hosts)
{
    StatusLine->ShowHosts(hosts);
}

void TMainForm::ShowEncoderLibrary(const QString& description, const QString& problem)
{
    StatusLine->ShowLibrary(description, problem);
}

void TMainForm::ShowNotice(const QString& text)
{
    AppendProgramLine(text);
}

void TMainForm::AppendProgramLine(const QString& text)
{
    InfoMemo->appendPlainText(text);
    // The operator may type in the text area, but may not undo the status lines.
    InfoMemo->document()->clearUndoRedoStacks();
}

bool TMainForm::FormCloseQuery()
{
    // Short-circuits: once the close is without password, no prompt is shown.
    return m_closeWithoutPassword ||
           CheckAdminPassword(*m_objects.SysOption, this, m_objects.LogFile,
                              u"closing the program"_s);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    bool allowed = false;
    // An exception while asking leaves allowed false, so the window stays open.
    RunGuarded(this, [&] { allowed = FormCloseQuery(); });
    // A shutdown signal that came while the prompt was open closed the prompt; it decides.
    if (!allowed && !m_closeWithoutPassword) {
        event->ignore();
        return;
    }
    event->accept();
    // Ends ShowModal's loop, which then hides the window and returns.
    if (m_modalLoop)
        m_modalLoop->quit();
}

void TMainForm::ShowModal()
{
    // If a shutdown came before the window was shown, the window never shows.
    if (m_closeWithoutPassword)
        return;
    QEventLoop loop;
    // Published so that closeEvent and CloseWithoutPassword can end this loop; it is cleared after
    // exec, so no pointer to the finished stack loop remains.
    m_modalLoop = &loop;
    CentreOnScreen();
    show();
    // Again with the frame that showing gave the window, so the frame's middle is the screen's.
    CentreOnScreen();
    loop.exec();
    m_modalLoop = nullptr;
    hide();
}

void TMainForm::CentreOnScreen()
{
    // Sized as it will be shown, so that the middle is the window's middle.
    ensurePolished();
    // WA_Resized is set once something has given the window a size; until then adjustSize gives it
    // its size hint.
    if (!testAttribute(Qt::WA_Resized))
        adjustSize();
    QRect frame = frameGeometry();
    // The frame rectangle, not the client area, is moved, so the title bar counts in the centring.
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
}

// A prompt, dialog or message box that is open must not keep the program alive once the
// system asks it to end.
void CloseModalWindows(const QWidget* except)
{
    // Starts at the active modal widget; each close leaves the one beneath it active for the next
    // pass.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == except)
            break;
        modal->close();
        // A window that refused to close, or is still the active one, ends the loop instead of
        // making it spin forever.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
}

void TMainForm::CloseWithoutPassword()
{
    // Only the first call installs the filter; later calls just repeat the closing.
    if (!m_closeWithoutPassword) {
        m_closeWithoutPassword = true;
        // Handlers still unwinding may open a box or dialog; it closes as soon as it shows.
        QCoreApplication::instance()->installEventFilter(this);
    }
    CloseModalWindows(this);
    // A close already waiting in its prompt cannot be started again, so the display ends here:
    // its loop stops once the handlers of the windows just closed have returned.
    if (m_modalLoop)
        m_modalLoop->quit();
    else
        close();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Acts only once the flag is set, and never on the main window itself.
    if (event->type() == QEvent::Show && m_closeWithoutPassword && watched != this) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget->isModal())
            QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::OptionActionExecute()
{
    // The password comes first; without a current door lock, a correct password leads nowhere.
    if (CheckAdminPassword(*m_objects.SysOption, this, m_objects.LogFile, u"Options"_s) &&
        m_objects.CurrentDoorlock)
        m_objects.CurrentDoorlock->ShowOptions();
}

void TMainForm::ChangePasswordActionExecute()
{
    if (CheckAdminPassword(*m_objects.SysOption, this, m_objects.LogFile,
                           u"changing the password"_s))
        ChangeAdminPassword(*m_objects.SysOption, this, m_objects.LogFile);
}

void TMainForm::AboutActionExecute()
{
    ShowAboutForm();
}

void TMainForm::ExitActionExecute()
{
    // Goes through closeEvent, so Exit asks for the password too.
    close();
}

void TMainForm::TestActionExecute()
{
    // The test command asks for no password; the dialog lives on the stack and is destroyed when
    // exec returns.
    if (m_objects.CurrentDoorlock) {
        TDoorlockTestForm form(m_objects);
        form.exec();
    }
}
