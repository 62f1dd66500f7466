#pragma once

#include "doorlock/ProgramObjects.h"

#include <QMainWindow>
#include <memory>

class QAction;
class QEventLoop;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QToolButton;
class TAllowedHosts;
class TListenerSwitch;
class TStatusLine;

// The main window: status text and the operator's commands. A client of the program's core:
// the program starts the door-lock listener before the window exists and stops it once the
// window has gone; the window shows how the start went. GUI thread only.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    TMainForm(const TProgramObjects& objects, const TListenerSwitch& listener,
              QWidget* owner = nullptr);
    ~TMainForm() override;

    // The program's name: the window's title, and the caption of the boxes shown once the
    // window exists.
    static QString Title();

    // Shows the window and returns once a close request was allowed.
    void ShowModal();
    // Adds a line for the operator below the listener's status.
    void ShowNotice(const QString& text);
    // The status line's parts that the program knows and the window does not.
    void ShowAllowedHosts(const TAllowedHosts& hosts);
    void ShowEncoderLibrary(const QString& description, const QString& problem);
    // Ends the program without the password prompt (the system is shutting us down): closes
    // whatever is open, and whatever opens while the handlers that opened it return, and then
    // ends the modal display. There is no way back: the window is on its way out.
    void CloseWithoutPassword();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    // The start line, the listener's state and, when it could not listen, the error box.
    void ShowListenerStart();
    bool FormCloseQuery();
    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void ExitActionExecute();
    void TestActionExecute();

    // A line of the program's own: the operator's undo never takes it away.
    void AppendProgramLine(const QString& text);
    void CentreOnScreen();

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    QAction* MenuItemFor(QAction* action, const QString& name);
    QToolButton* ToolButtonFor(QAction* action, const QString& name);

    // Each control carries its field name as object name; code outside finds it by that.
    QMenuBar* MainMenu;
    QToolBar* ToolBar;
    QPlainTextEdit* InfoMemo;
    QStatusBar* StatusBar;
    TStatusLine* StatusLine;
    QAction* OptionAction;
    QAction* ChangePasswordAction;
    QAction* AboutAction;
    QAction* ExitAction;
    QAction* TestAction;
    QAction* ExitMenuItem;
    QAction* OptionMenuItem;
    QAction* T1;
    QAction* N1;
    QAction* ChangePasswordMenuItem;
    QAction* AboutMenuItem;
    QToolButton* OptionButton;
    QToolButton* ChangePasswordButton;
    QToolButton* HelpButton;
    QToolButton* ExitButton;
    // The tool bar pictures, in the order the commands use them.
    QList<QIcon> ImageList;

    const TProgramObjects m_objects;
    const TListenerSwitch& m_listener;
    QEventLoop* m_modalLoop = nullptr;
    bool m_closeWithoutPassword = false;
};

// Closes every prompt, dialog and message box that is open, innermost first, up to except.
void CloseModalWindows(const QWidget* except);
