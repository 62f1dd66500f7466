// The real program: start-up, framing limits on the wire, shutdown.

#include "ProgramInstance.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequestText.h"
#include "support/ChildProcess.h"
#include "support/FreePort.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString AccountName()
{
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name)
                 : u"uid "_s + QString::number(::geteuid());
}

const QString EveryHostWarning =
    u"[Service] AllowedHosts is empty: every host that reaches the port may issue keys"_s;

// A ReadCard request padded with a comment to exactly `size` bytes.
QByteArray paddedReadCard(qsizetype size)
{
    const QByteArray head = "<Request type=\"ReadCard\"><!--";
    const QByteArray tail = "--></Request>";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

QByteArray ReadCard()
{
    return TDoorRequestText::Operation(u"ReadCard", u"7").toUtf8();
}

using TMode = TProgramInstance::TMode;

// True when the peer ended the stream (or reset it) within the time.
bool seesEndOfStream(int fd, int timeoutMs)
{
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

} // namespace

Q_DECLARE_METATYPE(TProgramInstance::TMode)

class tst_ProgramLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void startsWithDefaultsAndEndsOnSigterm()
    {
        TProgramInstance program;
        QVERIFY(program.Start());
        QVERIFY(!QFile::exists(program.FilePath(u"Option.ini.bak"_s)));
        const QByteArray optionsBefore = program.ReadFile(u"Option.ini"_s);
        const auto answer = program.Request(ReadCard());
        QVERIFY(answer.Answered);
        QCOMPARE(program.Terminate(), 0);
        // Nothing writes the settings file on the way in or out.
        QCOMPARE(program.ReadFile(u"Option.ini"_s), optionsBefore);
        QVERIFY(program.Log().contains(u"完成一次操作"_s));
        // Hotel IT reads why the program went away with nobody at the desk.
        const QString reason = TProgramInstance::RunsWindowsBuild()
                                   ? u"the Windows session is ending"_s
                                   : u"SIGTERM"_s;
        QVERIFY2(program.Log().contains(u"stop requested ("_s + reason +
                                        u"): closing without asking for the password"_s),
                 qPrintable(program.Log()));
    }

    // The service needs no display and no platform plugin, and a start without a display
    // chooses it by itself; with or without the window, cards go through and SIGTERM ends the
    // program in order.
    void servesCardsWithAndWithoutItsWindow_data()
    {
        QTest::addColumn<TMode>("mode");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("choseTheService");
        QTest::newRow("--service, no platform plugin") << TMode::Service << "none"_ba << false;
        QTest::newRow("no display") << TMode::NoDisplay << QByteArray() << true;
        QTest::newRow("window, offscreen") << TMode::Window << "offscreen"_ba << false;
    }
    void servesCardsWithAndWithoutItsWindow()
    {
        QFETCH(TMode, mode);
        QFETCH(QByteArray, platform);
        QFETCH(bool, choseTheService);
        TProgramInstance program;
        program.SetMode(mode);
        program.SetPlatform(platform.constData());
        QVERIFY2(program.Start(), qPrintable(program.StdOut()));
        const QString card = u"2024030712000101"_s;
        QCOMPARE(program.Request(TIssueRequest(u"0101"_s).Bytes()).Body,
                 (TDoorAnswer{{}, u"200"_s, u"发卡成功"_s, card}.Text().toUtf8()));
        QCOMPARE(program.Request(ReadCard()).Body,
                 (TDoorAnswer{{}, u"200"_s, u"读卡成功"_s, card}.Text().toUtf8()));
        QCOMPARE(program.Request(TDoorRequestText::Operation(u"EraseCard", u"7").toUtf8()).Body,
                 (TDoorAnswer{{}, u"200"_s, u"注销卡成功 "_s, u"0"_s}.Text().toUtf8()));
        QCOMPARE(program.Journal().size(), 3);
        QCOMPARE(program.Terminate(), 0);
        QVERIFY2(
            LogEntries(program.Log())
                .contains(u"stop requested (SIGTERM): closing without asking for the password"_s),
            qPrintable(program.Log()));
        const QString chosen = u"No display found: running without a window"_s;
        QCOMPARE(program.StdOut().count(chosen), choseTheService ? 1 : 0);
    }

    void requestSizeLimit_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("chunk");
        QTest::addColumn<bool>("answered");
        QTest::newRow("16384 in one piece") << qsizetype(16384) << qsizetype(0) << true;
        QTest::newRow("16385 in one piece") << qsizetype(16385) << qsizetype(0) << false;
        QTest::newRow("16384 in pieces") << qsizetype(16384) << qsizetype(977) << true;
        QTest::newRow("16385 in pieces") << qsizetype(16385) << qsizetype(977) << false;
    }
    void requestSizeLimit()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, chunk);
        QFETCH(bool, answered);
        TProgramInstance program;
        QVERIFY(program.Start());
        const auto answer = program.Request(paddedReadCard(size), true, 20000, chunk);
        QCOMPARE(answer.Answered, answered);
        if (!answered) {
            QVERIFY(answer.ClosedByPeer);
            QVERIFY(answer.Body.isEmpty());
            // A refused request never reaches the handler.
            QVERIFY(!program.Log().contains(u"收到消息"_s));
        }
        // The listener goes on serving others.
        QVERIFY(program.Request(ReadCard()).Answered);
        QCOMPARE(program.Terminate(), 0);
    }

    void framingDetails()
    {
        TProgramInstance program;
        QVERIFY(program.Start());

        // A terminator first is an empty request: logged, never answered, and the log says why.
        const auto empty = program.Request(QByteArray());
        QVERIFY(!empty.Answered);
        QVERIFY(empty.ClosedByPeer);
        QVERIFY(program.Log().contains(u" 收到消息: \r\n\r\n"_s));
        QVERIFY(program.Log().contains(u" request ended without an answer: "_s));

        // Bytes after the terminator are never read as a second request.
        const auto first = program.Request("<R type=\"EraseCard\"/>\0<R type=\"ReadCard\"/>"_ba);
        QVERIFY(first.Answered);
        QVERIFY(first.Body.contains("注销卡"));
        QCOMPARE(program.Journal().size(), 1);
        QVERIFY(program.Journal().at(0).startsWith(u"L_Card|"_s));

        // Line breaks in the body are the request's own.
        QVERIFY(program.Request("<R type=\"ReadCard\"/>\r\n").Answered);
        QVERIFY(program.Log().contains(u"<R type=\"ReadCard\"/>\r\n\r\n"_s));

        // The answer is the UTF-8 text and one terminator, then the end of the stream.
        const auto read = program.Request(ReadCard());
        const TDoorAnswer notRead{{}, u"500"_s, u"读卡失败"_s, u"0"_s};
        QCOMPARE(read.Body, notRead.Text().toUtf8());
        QCOMPARE(program.Terminate(), 0);
    }

    void silentConnectionsAreClosedAtShutdown()
    {
        TProgramInstance program;
        QVERIFY(program.Start());
        QList<int> silent;
        for (int i = 0; i < 20; ++i) {
            const int fd = program.Connect();
            QVERIFY(fd >= 0);
            silent << fd;
        }
        // A half-sent request keeps its connection waiting too.
        QVERIFY(::send(silent.first(), "<R type=", 8, MSG_NOSIGNAL) == 8);
        QVERIFY(program.Request(ReadCard()).Answered);
        QCOMPARE(program.Terminate(), 0);
        for (int fd : silent) {
            QVERIFY(seesEndOfStream(fd, 5000));
            ::close(fd);
        }
        QVERIFY(!program.StdOut().contains(u"Terminate Thread Timeout"_s));
    }

    // The program goes on without listening, and says why on the console (the window in its
    // box too) until it is started again.
    void portInUse_data()
    {
        QTest::addColumn<TMode>("mode");
        QTest::newRow("service") << TMode::Service;
        QTest::newRow("window") << TMode::Window;
    }
    void portInUse()
    {
        QFETCH(TMode, mode);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4));
        TProgramInstance program;
        program.SetMode(mode);
        program.WriteOptions(u"[SysOption]\r\nDoorlockPortNo="_s +
                             QString::number(holder.serverPort()) + u"\r\n"_s);
        QVERIFY(!program.Start(3000));
        QTRY_VERIFY(program.StdOut().contains(
            u"Could not bind socket. Address and port are already in use."_s));
        if (mode == TMode::Service) {
            // Nobody sees a service that does not listen: it ends, and its manager shows why.
            QCOMPARE(program.WaitForExit(20000), 1);
            return;
        }
        // The operator sees the box and can change the port; the box does not keep a shutdown
        // from ending the program.
        QVERIFY(program.Running());
        QCOMPARE(program.Terminate(), 0);
    }

    // Two copies on one data folder would replay and then empty each other's outbox. A second
    // start there ends at once and says why, whether from the same program folder or from
    // another one given this folder; a copy with a data folder of its own meets the taken port
    // as any other program would.
    void oneProgramPerDataFolder()
    {
        TProgramInstance program;
        const QByteArray database = program.ReadFile(u"Client.db"_s);
        QVERIFY(QFile::remove(program.FilePath(u"Client.db"_s)));
        program.WriteOptions(u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"_s);
        QVERIFY(program.Start());
        QVERIFY(program.Request(TIssueRequest(u"0101"_s).Bytes()).Succeeded());
        const QByteArray kept = program.ReadFile(u"Outbox.dat"_s);
        QVERIFY(!kept.isEmpty());

        // Named with the holder where the system tells: the same account, so the service
        // would not be started again on it.
        QString refusal = u"另一个门锁接口程序正在使用数据文件夹 "_s +
                          TProgramInstance::FolderAsNamed(program.Dir()) + u"，本程序不能启动"_s;
        if (!TProgramInstance::RunsWindowsBuild())
            refusal += u"（占用者：帐户 %1，进程 %2）"_s.arg(AccountName()).arg(program.Pid());
        TProgramInstance other;
        // The copy from there, and later that program itself, with the window: the refusal and
        // the taken port as a desk meets them.
        other.SetMode(TMode::Window);
        // Started a second time from its own folder, and from another with the data folder
        // named.
        for (const TProgramInstance* copyOf : {&program, &other}) {
            TChildProcess second;
            QString error;
            QVERIFY2(copyOf->StartCopy(second, copyOf == &other ? program.Dir() : QString(), error),
                     qPrintable(error));
            QVERIFY2(second.WaitForEnd(20000), "a second copy on the same data folder still runs");
            QVERIFY(second.ExitedNormally());
            // Windows does not tell who holds the lock: the start that is refused ends as for
            // another account's hold.
            QCOMPARE(second.ExitCode(), TProgramInstance::RunsWindowsBuild() ? 4 : 3);
            QVERIFY2(QString::fromUtf8(second.Err()).contains(refusal), second.Err().constData());
        }
        QCOMPARE(LogEntries(program.Log()).count(refusal), 2);
        QVERIFY(program.Running());

        // The first copy's outbox is whole, goes on growing, and reaches the store once there
        // is one.
        QCOMPARE(program.ReadFile(u"Outbox.dat"_s), kept);
        QVERIFY(program.Request(TIssueRequest(u"0102"_s).Bytes()).Succeeded());
        QVERIFY(program.ReadFile(u"Outbox.dat"_s).startsWith(kept));
        program.WriteFile(u"Client.db"_s, database);
        QVERIFY(program.Request(ReadCard()).Answered);
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u"新建房间00010101"_s), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u"新建房间00010102"_s), 60000);

        // Another data folder: the port is what is taken.
        other.WriteOptions(u"[SysOption]\r\nDoorlockPortNo="_s + QString::number(program.Port()) +
                           u"\r\n"_s);
        QVERIFY(!other.Start(3000));
        QVERIFY(other.Running());
        QTRY_VERIFY(other.StdOut().contains(
            u"Could not bind socket. Address and port are already in use."_s));
        QCOMPARE(other.Terminate(), 0);
        QCOMPARE(program.Terminate(), 0);
    }

    // The kernel lets go of the lock with the program however it ends: the file a killed
    // program leaves behind keeps nobody out.
    void lockLeftByAKilledProgramBlocksNothing()
    {
        TProgramInstance program;
        QVERIFY(program.Start());
        program.Kill();
        QVERIFY(QFileInfo::exists(program.FilePath(u"Doorlock.lock"_s)));
        QVERIFY(program.Start());
        QVERIFY(program.Request(ReadCard()).Answered);
        QCOMPARE(program.Terminate(), 0);
    }

    void stopSignalDuringALongCardStepReportsTheTimeout_data()
    {
        QTest::addColumn<TMode>("mode");
        QTest::newRow("service") << TMode::Service;
        QTest::newRow("window") << TMode::Window;
    }
    void stopSignalDuringALongCardStepReportsTheTimeout()
    {
        QFETCH(TMode, mode);
        TProgramInstance program;
        program.SetMode(mode);
        program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nDelayMs=8000\r\n");
        QVERIFY(program.Start());
        std::thread client([&program] { program.Request("<R type=\"ReadCard\"/>"); });
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u"收到消息"_s), 20000);
        const int status = program.Terminate(60000);
        client.join();
        // No box waits for an operator who is not there: the program ends, and says why.
        QCOMPARE(status, 1);
        QVERIFY(program.StdOut().contains(u"Terminate Thread Timeout"_s));
        QVERIFY(LogEntries(program.Log()).contains(u"Terminate Thread Timeout"_s));
    }

    void withoutAnEncoderLibraryEveryCardOperationFails()
    {
        TProgramInstance program;
        QVERIFY(QFile::remove(program.LibraryFile()));
        QVERIFY(program.Start());
        const QString problem =
            u"no encoder library: put CardWR.dll or libCardWR.so beside the program"_s;
        QVERIFY(program.StdOut().contains(problem));
        const QStringList startLog = LogEntries(program.Log());
        QVERIFY(startLog.size() >= 3);
        QCOMPARE(startLog.at(1), u"encoder library: none"_s);
        QCOMPARE(startLog.at(2), problem);

        const auto issue = program.Request(TIssueRequest().Bytes());
        QCOMPARE(issue.Body, (TDoorAnswer{{}, u"500"_s, u"发卡失败"_s, u"0"_s}.Text().toUtf8()));
        for (const QString& type : {u"ReadCard"_s, u"EraseCard"_s}) {
            const auto answer = program.Request(TDoorRequestText::Operation(type, u"1").toUtf8());
            QCOMPARE(TDoorAnswer::Parse(answer.Body).ResultCode, u"500"_s);
        }
        QVERIFY(program.Journal().isEmpty()); // nothing reached an encoder
        QCOMPARE(program.Terminate(), 0);
    }

    // The installed program's code lies where only root may change it; the desk's data lies
    // in the folder it is given, and nothing of it beside the program.
    void keepsItsDataInTheFolderItIsGiven()
    {
        TProgramInstance program;
        QTemporaryDir data;
        QVERIFY(QFile::rename(program.FilePath(u"Client.db"_s), data.filePath(u"Client.db"_s)));
        QFile options(data.filePath(u"Option.ini"_s));
        QVERIFY(options.open(QIODevice::WriteOnly));
        options.write("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n[SysOption]\r\n"
                      "DoorlockPortNo=" +
                      QByteArray::number(FreePort()) + "\r\n");
        options.close();
        // Only the program's start sees it: every later test starts without one.
        ::setenv("DOORLOCK_DATA_DIR", qPrintable(data.path()), 1);
        const bool started = program.Start();
        ::unsetenv("DOORLOCK_DATA_DIR");
        QVERIFY(started);
        QVERIFY(program.Request(TIssueRequest(u"0101"_s).Bytes()).Succeeded());
        QCOMPARE(program.Terminate(), 0);

        const QStringList logs = QDir(data.path()).entryList({u"*.LOG"_s}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        const QStringList entries = LogEntries(LogText(data.filePath(logs.at(0))));
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.at(0), u"program folder: "_s + program.Dir() + u"/, data folder: "_s +
                                    data.path() + u'/');
        QVERIFY(entries.contains(u"新建房间00010101"_s));
        QVERIFY(program.Log().isEmpty());
        QVERIFY(QDir(program.Dir()).entryList({u"*.LOG"_s, u"Client.db"_s}).isEmpty());
    }

    // What decides what code runs, where records go and who may connect is read only beside
    // the program, where the desk accounts cannot write; the shared data folder's file may
    // hold such keys, but they do nothing and the log says so.
    void siteSettingsAreReadOnlyBesideTheProgram_data()
    {
        QTest::addColumn<bool>("besideProgram");
        QTest::newRow("in the shared data folder") << false;
        QTest::newRow("beside the program") << true;
    }

    void siteSettingsAreReadOnlyBesideTheProgram()
    {
        QFETCH(bool, besideProgram);
        TProgramInstance program;
        QTemporaryDir data;
        QVERIFY(QFile::rename(program.FilePath(u"Client.db"_s), data.filePath(u"Client.db"_s)));
        // A host that is not this one, a library named as the ODBC driver, a shell as Wine.
        const QByteArray siteKeys = "[Service]\r\nAllowedHosts=192.0.2.1\r\n"
                                    "[Database]\r\nDriver=QODBC\r\n"
                                    "Database=DRIVER=" +
                                    QFile::encodeName(data.path()) +
                                    "/evil.so;\r\n[Encoder]\r\nWineCommand=sh\r\n";
        QByteArray desk = "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n[SysOption]\r\n"
                          "DoorlockPortNo=" +
                          QByteArray::number(FreePort()) + "\r\n";
        if (besideProgram)
            program.WriteFile(u"Option.ini"_s, siteKeys);
        else
            desk += siteKeys;
        Put(data.filePath(u"Option.ini"_s), desk);
        ::setenv("DOORLOCK_DATA_DIR", qPrintable(data.path()), 1);
        const bool started = program.Start();
        ::unsetenv("DOORLOCK_DATA_DIR");
        QVERIFY(started);

        const auto issued = program.Request(TIssueRequest(u"0101"_s).Bytes());
        const QStringList entries = LogEntries(LogText(
            data.filePath(QDir(data.path()).entryList({u"*.LOG"_s}, QDir::Files).value(0))));
        if (besideProgram) {
            // Only 192.0.2.1 may call, and the store is the one named there (which fails).
            QVERIFY(!issued.Succeeded());
            QVERIFY(entries.filter(u"不在 [Service] AllowedHosts 中"_s).size() == 1);
        } else {
            // The data folder's Client.db stores the room; nobody is turned away.
            QVERIFY(issued.Succeeded());
            QVERIFY(entries.contains(u"新建房间00010101"_s));
            const QString site = program.Dir() + u"/Option.ini"_s;
            const QString shared = data.filePath(u"Option.ini"_s);
            for (const QString& key : {u"[Service] AllowedHosts"_s, u"[Database] Driver"_s,
                                       u"[Database] Database"_s, u"[Encoder] WineCommand"_s})
                QVERIFY2(entries.contains(key + u" in "_s + shared +
                                          u" is ignored: a site setting, read only from "_s + site),
                         qPrintable(key));
        }
        QCOMPARE(program.Terminate(), 0);
    }

    // Another account that could change the encoder library could run its code as whoever
    // starts the program: it is not loaded, and the program behaves as without one.
    void refusesAnEncoderLibraryOthersCanChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("library writable by the group") << u"group-writable library"_s;
        QTest::newRow("program folder writable by everyone") << u"world-writable folder"_s;
        QTest::newRow("link into a folder everyone can write") << u"link"_s;
    }

    void refusesAnEncoderLibraryOthersCanChange()
    {
        QFETCH(QString, change);
        TProgramInstance program;
        const QString library = program.LibraryFile();
        QTemporaryDir shared;
        QString faulty = library;
        if (change == u"group-writable library"_s) {
            QVERIFY(
                QFile(library).setPermissions(QFile(library).permissions() | QFile::WriteGroup));
        } else if (change == u"world-writable folder"_s) {
            QVERIFY(QFile(program.Dir())
                        .setPermissions(QFile(program.Dir()).permissions() | QFile::WriteOther |
                                        QFile::ExeOther));
            faulty = program.Dir();
        } else {
            QVERIFY(QFile(shared.path())
                        .setPermissions(QFile(shared.path()).permissions() | QFile::WriteOther |
                                        QFile::ExeOther));
            faulty = shared.filePath(QFileInfo(library).fileName());
            QVERIFY(QFile::rename(library, faulty));
            QVERIFY(QFile::link(faulty, library));
            faulty = shared.path();
        }
        QVERIFY(program.Start());
        const QStringList startLog = LogEntries(program.Log());
        const qsizetype at = startLog.indexOf(u"encoder library: none"_s);
        QVERIFY2(at >= 1, qPrintable(startLog.join(u'\n')));
        const QString refusal = startLog.value(at + 1);
        QVERIFY2(refusal.startsWith(u"encoder library refused: "_s + faulty + u' '),
                 qPrintable(refusal));
        QVERIFY(program.StdOut().contains(refusal));
        // Settings beside it are no safer than the code: the site settings are not used either.
        if (change == u"world-writable folder"_s)
            QVERIFY2(startLog.at(1).startsWith(u"site settings in "_s + program.Dir() +
                                               u"/Option.ini are not used: "_s),
                     qPrintable(startLog.at(1)));
        const auto read =
            program.Request(TDoorRequestText::Operation(u"ReadCard"_s, u"1").toUtf8());
        QCOMPARE(TDoorAnswer::Parse(read.Body).ResultCode, u"500"_s);
        QVERIFY(program.Journal().isEmpty()); // the library never ran
        QCOMPARE(program.Terminate(), 0);
    }

    // Right after installation nobody has said who may issue keys; each start says so.
    void warnsWhileEveryHostMayIssueKeys_data()
    {
        QTest::addColumn<QString>("allowedHosts");
        QTest::addColumn<bool>("warned");
        QTest::newRow("no [Service] section") << QString() << true;
        QTest::newRow("empty list") << u"[Service]\r\nAllowedHosts=\r\n"_s << true;
        QTest::newRow("the hotel system only")
            << u"[Service]\r\nAllowedHosts=127.0.0.1\r\n"_s << false;
    }

    void warnsWhileEveryHostMayIssueKeys()
    {
        QFETCH(QString, allowedHosts);
        QFETCH(bool, warned);
        TProgramInstance program;
        program.WriteOptions(allowedHosts);
        QVERIFY(program.Start());
        QCOMPARE(LogEntries(program.Log()).contains(EveryHostWarning), warned);
        QCOMPARE(program.Terminate(), 0);
    }

    void startsWithoutTheDatabaseAndUsesItOnceItAppears()
    {
        TProgramInstance program;
        const QByteArray database = program.ReadFile(u"Client.db"_s);
        QVERIFY(QFile::remove(program.FilePath(u"Client.db"_s)));
        program.WriteOptions(u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"_s);
        QVERIFY(program.Start());
        // The folders, the encoder library in use, then the store's own message, before
        // anything else but the warning that every host may call.
        const QStringList startLog = LogEntries(program.Log());
        QCOMPARE(startLog.size(), 4);
        const QString folder = program.Dir() + u'/';
        QCOMPARE(startLog.at(0), u"program folder: "_s + folder + u", data folder: "_s + folder);
        const QString library = u"encoder library: "_s + program.LibraryFile();
        if (TProgramInstance::UsesBridge())
            QVERIFY2(startLog.at(1).startsWith(library + u" through cardwr-bridge.exe"_s),
                     qPrintable(startLog.at(1)));
        else
            QCOMPARE(startLog.at(1), library);
        QVERIFY(startLog.at(2).contains(u"unable to open database file"_s));
        QCOMPARE(startLog.at(3), EveryHostWarning);

        const QByteArray issue = TIssueRequest(u"0101"_s).Bytes();
        QVERIFY(program.Request(issue).Succeeded());
        QVERIFY(!program.Log().contains(u"新建房间"_s));

        // The room's time waits in the outbox meanwhile; once the file is back the store
        // replays it by itself, and the next card's time follows it.
        QVERIFY(program.Log().contains(u"outbox: time "_s));
        program.WriteFile(u"Client.db"_s, database);
        QVERIFY(program.Request(issue).Succeeded());
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u"新建房间00010101"_s), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(program.Log().contains(u" replayed"_s), 60000);
        QCOMPARE(program.Log().count(u"新建房间"_s), 1);
        QCOMPARE(program.Terminate(), 0);
    }

    // Only a bridge can be lost and replaced: the native library runs inside the program.
    void lostBridgeFailsOneCall_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("logged");
        QTest::newRow("hangs beyond the timeout")
            << "[Encoder]\r\nHangMs=600000\r\n"_ba
            << u"encoder bridge did not answer R_Card within 2 s (stopped by the program); "
               u"a new bridge is started"_s;
        QTest::newRow("crashes") << "[Encoder]\r\nCrash=1\r\n"_ba
                                 << u"encoder bridge ended during R_Card ("_s;
    }
    void lostBridgeFailsOneCall()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, logged);
        if (!TProgramInstance::UsesBridge())
            QSKIP("the native library runs inside the program");

        TProgramInstance program;
        program.WriteOptions(u"[Encoder]\r\nCallTimeoutSeconds=2\r\n"_s);
        QVERIFY(program.Start());
        QVERIFY(program.Request(TIssueRequest(u"0101"_s).Bytes()).Succeeded());
        const QStringList journal = program.Journal();

        program.WriteFile(u"VeltraQuillon.ini"_s, fault);
        const qsizetype logBefore = LogEntries(program.Log()).size();
        const auto lost = program.Request(ReadCard());
        QVERIFY(QFile::remove(program.FilePath(u"VeltraQuillon.ini"_s)));
        QCOMPARE(lost.Body, (TDoorAnswer{{}, u"500"_s, u"读卡失败"_s, u"0"_s}.Text().toUtf8()));
        // The bridge's own entry, then the driver's usual failure lines.
        const QStringList entries = LogEntries(program.Log()).mid(logBefore);
        qsizetype bridgeEntry = -1;
        for (qsizetype i = 0; i < entries.size() && bridgeEntry < 0; ++i)
            if (entries.at(i).startsWith(logged))
                bridgeEntry = i;
        QVERIFY2(bridgeEntry >= 0, qPrintable(entries.join(u'\n')));
        QCOMPARE(entries.mid(bridgeEntry + 1, 3),
                 QStringList({u"Data="_s, u"读卡失败"_s, u"读卡失败"_s}));
        QCOMPARE(program.Journal(), journal); // the lost call wrote nothing
        QVERIFY(program.ZombieChildren().isEmpty());

        // The next call is served by a fresh bridge, with the card still on the encoder.
        const auto read = program.Request(ReadCard());
        QCOMPARE(read.Body,
                 (TDoorAnswer{{}, u"200"_s, u"读卡成功"_s, u"2024030712000101"_s}.Text().toUtf8()));
        QCOMPARE(program.Journal().mid(journal.size()), QStringList{u"R_Card|1|1"_s});
        QVERIFY(program.ZombieChildren().isEmpty());
        QCOMPARE(program.Terminate(), 0);
    }

    // A card written by a bridge that never answered: the request fails as any failed write,
    // and the log names the card the desk should read back.
    void writtenCardWithoutAnswerIsNamed()
    {
        if (!TProgramInstance::UsesBridge())
            QSKIP("the native library runs inside the program");

        TProgramInstance program;
        program.WriteOptions(u"[Encoder]\r\nCallTimeoutSeconds=2\r\n"_s);
        QVERIFY(program.Start());
        program.WriteFile(u"VeltraQuillon.ini"_s,
                          "[Encoder]\r\nHangMs=600000\r\nFaultAfterCall=1\r\n");
        const auto issued = program.Request(TIssueRequest(u"0101"_s).Bytes());
        QVERIFY(QFile::remove(program.FilePath(u"VeltraQuillon.ini"_s)));
        QCOMPARE(issued.Body, (TDoorAnswer{{}, u"500"_s, u"发卡失败"_s, u"0"_s}.Text().toUtf8()));
        const QStringList entries = LogEntries(program.Log());
        const qsizetype named = entries.indexOf(
            u"W_Card for room 0101 may have been written as card 2024030712000101: read the card "
            u"on the encoder"_s);
        QVERIFY2(named > 0, qPrintable(entries.join(u'\n')));
        QVERIFY2(entries.at(named - 1).startsWith(u"encoder bridge did not answer W_Card within "
                                                  u"2 s (stopped by the program)"_s),
                 qPrintable(entries.at(named - 1)));
        QCOMPARE(entries.value(named + 1), u"发卡失败0"_s);

        // The card is on the encoder: the read-back the log asks for finds it.
        const auto read = program.Request(ReadCard());
        QCOMPARE(read.Body,
                 (TDoorAnswer{{}, u"200"_s, u"读卡成功"_s, u"2024030712000101"_s}.Text().toUtf8()));
        QCOMPARE(program.Terminate(), 0);
    }

    // A desk where nobody made the Wine prefix: the program makes it, and the first card is
    // issued once it is there.
    void missingWinePrefixIsMade()
    {
        if (!TProgramInstance::UsesBridge())
            QSKIP("only the bridge runs under Wine");

        // Wine is run only from a place no other account can change: not under /tmp.
        QTemporaryDir home(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u"/../tests/home-XXXXXX"_s);
        QVERIFY(home.isValid());
        const QString prefix = home.filePath(u".local/share/wine"_s);
        TProgramInstance program;
        program.WriteFile(u"Option.ini"_s,
                          (u"[SysOption]\r\nDoorlockPortNo="_s + QString::number(FreePort()) +
                           u"\r\n[Encoder]\r\nWineCommand="_s +
                           qEnvironmentVariable("DOORLOCK_WINE") + u"\r\nWinePrefix="_s + prefix +
                           u"\r\nStartTimeoutSeconds=170\r\n"_s)
                              .toUtf8());
        QVERIFY(program.Start());
        const auto issued = program.Request(TIssueRequest(u"0101"_s).Bytes(), true, 180000);
        QCOMPARE(issued.Body,
                 (TDoorAnswer{{}, u"200"_s, u"发卡成功"_s, u"2024030712000101"_s}.Text().toUtf8()));
        const QStringList entries = LogEntries(program.Log());
        QVERIFY2(entries.contains(u"Wine prefix "_s + prefix +
                                  u" is missing: making it for the encoder bridge"_s),
                 qPrintable(entries.join(u'\n')));
        QCOMPARE(entries.filter(u"Wine prefix "_s + prefix + u" made in "_s).size(), 1);
        QCOMPARE(program.Terminate(), 0);
    }

    void fourByteCharactersAreServed()
    {
        TProgramInstance program;
        QVERIFY(program.Start());
        TIssueRequest request;
        request.GuestName = u"王😀"_s;
        const auto answer = program.Request(request.Bytes());
        QVERIFY(answer.Answered);
        QVERIFY(answer.Succeeded());
        QVERIFY(program.Log().contains(u">王😀<"_s) || program.Log().contains(u">王?<"_s));
        QCOMPARE(program.Terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ProgramLifecycle)
#include "tst_programlifecycle.moc"
