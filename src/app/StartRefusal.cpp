/*
 * Explains why the program will not start when it cannot have the data folder to itself, and picks
 * the exit status that decides whether the service is started again. Report builds the text with
 * Message and writes it to the folder's log before any application object exists. The service then
 * prints it to stderr and returns. A window start creates a QApplication, and then either prints
 * the text or shows it in an error box.
 */
#include "app/StartRefusal.h"

#include "app/ProgramLook.h"
#include "core/DataFolderLock.h"
#include "core/LogFile.h"
#include "gui/MainForm.h"
#include "gui/MessageBox.h"

#include <QApplication>
#include <QDate>
#include <QTextStream>

using namespace Qt::Literals::StringLiterals;

namespace {

QString Message(const QString& dataDir, const TDataFolderLock& lock)
{
    if (lock.State() == TDataFolderLock::TState::HeldByAnother) {
        QString message = u"另一个门锁接口程序正在使用数据文件夹 %1，本程序不能启动"_s.arg(dataDir);
        if (const auto& holder = lock.Holder()) {
            // A holder with Uid -1 is hidden from this account and has an empty Account, so
            // generic wording stands in for the name; the pid is still given.
            const QString account = holder->Uid >= 0 ? holder->Account : u"其他帐户"_s;
            message += u"（占用者：帐户 %1，进程 %2）"_s.arg(account).arg(holder->Pid);
        }
        return message;
    }
    return u"无法锁定数据文件夹 %1（%2），本程序不能启动"_s.arg(dataDir, lock.Problem());
}

} // namespace

namespace StartRefusal {

int Report(int& argc, char** argv, const QString& dataDir, const TDataFolderLock& lock,
           TRunMode mode)
{
    const QString message = Message(dataDir, lock);
    // A holder that cannot be seen, or a Failed lock, has no matching Uid, so it gets
    // RetryExitStatus.
    const int status = lock.HeldBySameAccount() ? ExitStatus : RetryExitStatus;
    // Written before the application exists: a desktop start without a display ends in Qt's
    // own abort, and the reason is already where hotel IT looks.
    TLogFile(TLogFile::PathFor(dataDir, QDate::currentDate())).WriteLog(message);
    if (mode == TRunMode::Service) {
        QTextStream(stderr) << TMainForm::Title() << ": " << message << Qt::endl;
        return status;
    }
    QApplication application(argc, argv);
    const QString platform = QGuiApplication::platformName();
    // These platforms have no screen for a box, so the text goes to stderr, as for the service.
    if (platform == u"offscreen"_s || platform == u"minimal"_s) {
        QTextStream(stderr) << TMainForm::Title() << ": " << message << Qt::endl;
    } else {
        ProgramLook::Apply(application);
        QCoreApplication::setApplicationName(TMainForm::Title());
        ShowErrorBox(nullptr, message); // also on the console
    }
    return status;
}

} // namespace StartRefusal
