// The lock that keeps a second program out of a data folder, on real files.

#include "core/DataFolderLock.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/wait.h>
#endif

using namespace Qt::Literals::StringLiterals;

class tst_DataFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void oneHolderAtATime();
    void fileLeftBehindBlocksNothing();
    void holderIsNamed_data();
    void holderIsNamed();
    void modeOfTheFile_data();
    void modeOfTheFile();
    void plantedNamesAreNotUsed_data();
    void plantedNamesAreNotUsed();

private:
    static QString folder(const QTemporaryDir& dir) { return dir.path() + u'/'; }
};

void tst_DataFolderLock::oneHolderAtATime()
{
    QTemporaryDir dir, other;
    auto first = std::make_unique<TDataFolderLock>(folder(dir));
    QVERIFY(first->Held());
    QCOMPARE(first->FilePath(), dir.filePath(u"Doorlock.lock"_s));
    // flock locks belong to the open file, so a second lock in this process meets the first
    // as another program's would.
    TDataFolderLock second(folder(dir));
    QCOMPARE(second.State(), TDataFolderLock::TState::HeldByAnother);
    QVERIFY(second.Problem().isEmpty());
    // Another folder is another lock.
    QVERIFY(TDataFolderLock(folder(other)).Held());
    first.reset();
    QVERIFY(TDataFolderLock(folder(dir)).Held());
}

void tst_DataFolderLock::fileLeftBehindBlocksNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"Doorlock.lock"_s);
    Put(file, "left by a run that crashed");
    {
        TDataFolderLock lock(folder(dir));
        QVERIFY(lock.Held());
    }
    // Kept, and never written.
    QCOMPARE(Contents(file), "left by a run that crashed"_ba);
    QVERIFY(TDataFolderLock(folder(dir)).Held());
}

void tst_DataFolderLock::holderIsNamed_data()
{
    QTest::addColumn<bool>("otherAccount");
    QTest::newRow("this account") << false;
    QTest::newRow("another account") << true;
}

// A start that finds the folder taken says who has it, and whether that is this account (a
// copy that stays) or another one (which must not keep the service down).
void tst_DataFolderLock::holderIsNamed()
{
    QFETCH(bool, otherAccount);
#ifdef Q_OS_WIN
    Q_UNUSED(otherAccount);
    QSKIP("Windows does not tell who holds a byte-range lock");
#else
    QTemporaryDir dir;
    if (!otherAccount) {
        const TDataFolderLock first(folder(dir));
        QVERIFY(first.Held());
        const TDataFolderLock second(folder(dir));
        QCOMPARE(second.State(), TDataFolderLock::TState::HeldByAnother);
        QVERIFY(second.Holder());
        QCOMPARE(second.Holder()->Pid, qint64(::getpid()));
        QCOMPARE(second.Holder()->Uid, qint64(::geteuid()));
        QVERIFY(!second.Holder()->Account.isEmpty());
        QVERIFY(second.HeldBySameAccount());
        return;
    }
    if (::geteuid() != 0)
        QSKIP("taking the lock as another account needs root");
    // A child takes the lock and then becomes nobody, as a member's own program would hold it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const TDataFolderLock held(folder(dir));
        const bool ok = held.Held() && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        (void)!::write(ready[1], ok ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    const auto end = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    char answer = 0;
    QCOMPARE(::read(ready[0], &answer, 1), 1);
    QCOMPARE(answer, 'y');
    const TDataFolderLock second(folder(dir));
    QCOMPARE(second.State(), TDataFolderLock::TState::HeldByAnother);
    QVERIFY(second.Holder());
    QCOMPARE(second.Holder()->Pid, qint64(child));
    QCOMPARE(second.Holder()->Uid, qint64(65534));
    QVERIFY(!second.HeldBySameAccount());
#endif
}

void tst_DataFolderLock::modeOfTheFile_data()
{
    QTest::addColumn<bool>("groupFolder"); // setgid, as the installed data folder
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");

    QTest::newRow("beside the program") << false << 022 << 0640;
    QTest::newRow("no mask: still nothing for others") << false << 0 << 0640;
    QTest::newRow("in a group's folder") << true << 007 << 0660;
}

void tst_DataFolderLock::modeOfTheFile()
{
    QFETCH(bool, groupFolder);
    QFETCH(int, mask);
    QFETCH(int, expected);
#ifdef Q_OS_WIN
    QSKIP("no file modes on Windows: the data folder's access list decides");
#endif

    QTemporaryDir dir;
    if (groupFolder)
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 02770), 0);
    const mode_t oldMask = ::umask(mode_t(mask));
    const auto restore = qScopeGuard([&] { ::umask(oldMask); });
    TDataFolderLock lock(folder(dir));
    QVERIFY(lock.Held());
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(lock.FilePath()).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), expected);
}

void tst_DataFolderLock::plantedNamesAreNotUsed_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("problem");

#ifndef Q_OS_WIN
    QTest::newRow("link to a missing file")
        << u"dangling"_s << u"Doorlock.lock is a symbolic link"_s;
    QTest::newRow("link to a file") << u"link"_s << u"Doorlock.lock is a symbolic link"_s;
    QTest::newRow("FIFO") << u"fifo"_s << u"Doorlock.lock is not a regular file"_s;
#endif
    QTest::newRow("folder") << u"folder"_s << u"Doorlock.lock is not a regular file"_s;
}

// Another member of a shared folder's group may put anything under the name: the program does
// not start rather than open, create or hang on what it points to.
void tst_DataFolderLock::plantedNamesAreNotUsed()
{
    QFETCH(QString, planted);
    QFETCH(QString, problem);

    QTemporaryDir dir, elsewhere;
    const QByteArray name = QFile::encodeName(dir.filePath(u"Doorlock.lock"_s));
    const QString target = elsewhere.filePath(u"target"_s);
#ifndef Q_OS_WIN
    if (planted == u"dangling"_s) {
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
    } else if (planted == u"link"_s) {
        Put(target, "someone else's");
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
    } else if (planted == u"fifo"_s) {
        QCOMPARE(::mkfifo(name.constData(), 0666), 0);
    }
#endif
    if (planted == u"folder"_s)
        QVERIFY(QDir(dir.path()).mkdir(u"Doorlock.lock"_s));

    TDataFolderLock lock(folder(dir));
    QCOMPARE(lock.State(), TDataFolderLock::TState::Failed);
    QCOMPARE(lock.Problem(), problem);
    if (planted == u"dangling"_s)
        QVERIFY(!QFileInfo::exists(target));
    if (planted == u"link"_s)
        QCOMPARE(Contents(target), "someone else's"_ba);
}

QTEST_GUILESS_MAIN(tst_DataFolderLock)
#include "tst_datafolderlock.moc"
