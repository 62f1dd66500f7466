// The real program's window on a private X server, driven by keys as an operator drives it,
// while the system asks the program to end or another program already has its data.

#include "ProgramInstance.h"
#include "VirtualDisplay.h"
#include "support/ChildProcess.h"

#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::Literals::StringLiterals;

class tst_ProgramClosing : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TVirtualDisplay> m_display;

private slots:
    void initTestCase()
    {
        m_display = std::make_unique<TVirtualDisplay>();
        QVERIFY2(m_display->IsRunning(), qPrintable(m_display->Problem()));
    }

    void cleanupTestCase() { m_display.reset(); }

    // Each row opens a window the way an operator does (the keys, or the close box), answers
    // the password prompt when the command asks for it, and leaves the named window open.
    void stopSignalEndsTheProgramWhateverIsOpen_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("openWindow");
        QTest::addColumn<int>("signal");
        const QString prompt = u"^请输入管理员密码$"_s;
        QTest::newRow("exit prompt")
            << QStringList{u"alt+f"_s, u"x"_s} << QString() << prompt << SIGTERM;
        QTest::newRow("close-box prompt") << QStringList() << QString() << prompt << SIGTERM;
        QTest::newRow("close-box prompt, SIGINT") << QStringList() << QString() << prompt << SIGINT;
        QTest::newRow("wrong password box")
            << QStringList{u"alt+f"_s, u"x"_s} << u"wrong"_s << u"^提示$"_s << SIGTERM;
        QTest::newRow("options") << QStringList{u"alt+t"_s, u"o"_s} << u"tervix"_s
                                 << u"^VeltraKandor门锁接口配置$"_s << SIGTERM;
        QTest::newRow("change password")
            << QStringList{u"alt+t"_s, u"c"_s} << u"tervix"_s << u"^更改管理员密码$"_s << SIGTERM;
        QTest::newRow("test") << QStringList{u"alt+t"_s, u"t"_s} << QString() << u"^测试$"_s
                              << SIGTERM;
        QTest::newRow("about") << QStringList{u"alt+h"_s, u"a"_s} << QString()
                               << u"^关于 QuorlinStayra门锁接口$"_s << SIGINT;
    }
    void stopSignalEndsTheProgramWhateverIsOpen()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, password);
        QFETCH(QString, openWindow);
        QFETCH(int, signal);
        TProgramInstance program;
        program.SetMode(TProgramInstance::TMode::WindowOnDisplay);
        QVERIFY(program.Start());
        const QString mainWindow = m_display->WaitForWindow(u"^QuorlinStayra门锁接口$"_s);
        QVERIFY(!mainWindow.isEmpty());

        QVERIFY(m_display->Focus(mainWindow));
        if (keys.isEmpty())
            QVERIFY(m_display->RequestClose(mainWindow));
        else
            QVERIFY(m_display->Keys(keys));
        if (!password.isNull()) {
            const QString prompt = m_display->WaitForWindow(u"^请输入管理员密码$"_s);
            QVERIFY(!prompt.isEmpty());
            QVERIFY(m_display->Focus(prompt));
            QVERIFY(m_display->Type(password));
            QVERIFY(m_display->Keys({u"Return"_s}));
        }
        QVERIFY(!m_display->WaitForWindow(openWindow).isEmpty());

        ::kill(program.Pid(), signal);
        QCOMPARE(program.WaitForExit(20000), 0);
        QVERIFY(!program.StdOut().contains(u"Terminate Thread Timeout"_s));
    }

    // A second program on the same data folder says so in a box where there is a screen, and
    // ends once the box is closed; it never opened a window of its own.
    void secondCopyOnTheSameFolderEndsAfterItsBox()
    {
        TProgramInstance program;
        QVERIFY(program.Start()); // the service: the box is the display's only window
        TChildProcess second;
        second.SetWorkingDirectory(program.Dir());
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        QString error;
        QVERIFY2(second.Start(program.FilePath(u"VeltraKandorDoorlock"_s), {}, error),
                 qPrintable(error));
        const QString box = m_display->WaitForWindow(u"^QuorlinStayra门锁接口$"_s);
        QVERIFY(!box.isEmpty());
        QVERIFY(!second.WaitForEnd(500));
        QVERIFY(m_display->Focus(box));
        QVERIFY(m_display->Keys({u"Return"_s}));
        QVERIFY(second.WaitForEnd(20000));
        QVERIFY(second.ExitedNormally());
        QCOMPARE(second.ExitCode(), 3);
        QVERIFY(
            QString::fromUtf8(second.Err()).contains(u"另一个门锁接口程序正在使用数据文件夹 "_s));
        QCOMPARE(program.Terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ProgramClosing)
#include "tst_programclosing.moc"
