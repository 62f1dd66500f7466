// A child started through TBridgeProcess is tied to the program that started it: a bridge left
// behind by a killed program would go on writing a card nobody waits for.

#include "doorlock/BridgeProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// This test's program in its other roles: the sleeper stands for a bridge in a long card call,
// the starter for the program that started it and is then killed.
constexpr const char* SleeperRole = "--sleeper";
constexpr const char* StarterRole = "--starter";

QString ThisProgram()
{
    return QCoreApplication::applicationFilePath();
}

int RunStarter()
{
    TBridgeProcess bridge;
    QString error;
    if (!bridge.Start(ThisProgram(), {QString::fromLatin1(SleeperRole)}, {}, error))
        return 2;
    std::printf("%lld\n", static_cast<long long>(bridge.Pid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
}

// Whether the process has ended within the time; a process that ended is reaped here.
bool EndsWithin(qint64 pid, int ms)
{
#ifdef Q_OS_WIN
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return true; // gone already
    const bool ended = ::WaitForSingleObject(process, DWORD(ms)) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    if (const HANDLE left = ended ? nullptr : ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        ::TerminateProcess(left, 1);
        ::CloseHandle(left);
    }
    return ended;
#else
    const QDeadlineTimer deadline(ms);
    int status = 0;
    while (::waitpid(pid_t(pid), &status, WNOHANG) != pid_t(pid)) {
        if (deadline.hasExpired()) {
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
}

} // namespace

class tst_BridgeProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void childEndsWithKilledStarter();
};

void tst_BridgeProcess::initTestCase()
{
#ifndef Q_OS_WIN
    // Orphans come to this process, so the test can see how they end.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
#endif
}

void tst_BridgeProcess::childEndsWithKilledStarter()
{
    TBridgeProcess starter;
    QString error;
    QVERIFY2(starter.Start(ThisProgram(), {QString::fromLatin1(StarterRole)}, {}, error),
             qPrintable(error));
    QByteArray output;
    const QDeadlineTimer deadline(60000);
    while (!output.contains('\n') &&
           starter.Read(output, deadline) == TBridgeProcess::TRead::Data) {
    }
    const qint64 child = output.trimmed().toLongLong();
    starter.Kill();
    QVERIFY2(child > 0, output.constData());
    QVERIFY(EndsWithin(child, 20000));
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], SleeperRole) == 0) {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    QCoreApplication application(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], StarterRole) == 0)
        return RunStarter();
    tst_BridgeProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bridgeprocess.moc"
