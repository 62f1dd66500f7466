// A child started through TBridgeProcess is tied to the program that started it.

#include "doorlock/BridgeProcess.h"

#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

class tst_BridgeProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void childEndsWithKilledStarter();
};

void tst_BridgeProcess::initTestCase()
{
    // Orphans come to this process, so the test can see how they end.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
}

void tst_BridgeProcess::childEndsWithKilledStarter()
{
    int report[2];
    QVERIFY(::pipe(report) == 0);
    const pid_t starter = ::fork();
    QVERIFY(starter >= 0);
    if (starter == 0) {
        // The starter: a program with its bridge in a long call, then killed.
        ::close(report[0]);
        TBridgeProcess bridge;
        QString error;
        const pid_t child = bridge.Start(u"/bin/sleep"_s, {u"600"_s}, {}, error) ? bridge.Pid() : 0;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &child, sizeof child);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    pid_t child = 0;
    const ssize_t got = ::read(report[0], &child, sizeof child);
    ::close(report[0]);
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    QCOMPARE(got, ssize_t(sizeof child));
    QVERIFY(child > 0);

    int status = 0;
    bool reaped = false;
    const auto ended = [&] {
        reaped = reaped || ::waitpid(child, &status, WNOHANG) == child;
        return reaped;
    };
    // A child that outlived its starter is not left running.
    const auto cleanup = qScopeGuard([&] {
        if (!reaped) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 10000);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGKILL);
}

QTEST_GUILESS_MAIN(tst_BridgeProcess)
#include "tst_bridgeprocess.moc"
