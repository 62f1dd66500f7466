// The encoder library behind cardwr-bridge.exe under Wine, with the simulator's CardWR.dll:
// the frames, the choice of library, and a bridge that hangs, crashes or is killed.

#include "core/EncoderSettings.h"
#include "doorlock/BridgeCardWR.h"
#include "doorlock/BridgeProtocol.h"
#include "doorlock/CardWRLibrary.h"
#include "doorlock/WinePrefix.h"
#include "support/ChildPids.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString BridgeName = u"cardwr-bridge.exe"_s;

// Wine turns a process away while its server is ending; the bridge is then started again. It
// depends on timing, so the tests judge a call by its outcome, wherever this line comes.
const QString Refused = u"Wine refused to start the bridge; trying again"_s;

TEncoderSettings WineSettings()
{
    TEncoderSettings settings;
    settings.WineCommand = qEnvironmentVariable("DOORLOCK_WINE");
    settings.WinePrefix = qEnvironmentVariable("WINEPREFIX");
    settings.CallTimeoutSeconds = 2;
    // Wine may have to start its server first on a busy machine.
    settings.StartTimeoutSeconds = 120;
    return settings;
}

void Copy(const QString& from, const QString& toDir)
{
    const QString to = QDir(toDir).filePath(QFileInfo(from).fileName());
    QVERIFY2(QFile::copy(from, to), qPrintable(from));
}

const TCardWRLibrary::TWriteArgs WriteRoom0101 = {
    "1", "0101", "000000000000", "202403071200", "1", "1", "0", "7319", "1"};

} // namespace

class tst_BridgeCardWR : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void callFrameIsTheDocumentedOne();
    void takeFrame_data();
    void takeFrame();

    void openChoosesTheLibrary_data();
    void openChoosesTheLibrary();

    void callsReachTheDll();
    void decoratedExportsAreFound();
    void lostBridgeFailsOneCall_data();
    void lostBridgeFailsOneCall();
    void missingDllFailsEveryCall();
    void dllOutputStaysOutOfTheProtocol();
    void writeOfUnknownOutcome_data();
    void writeOfUnknownOutcome();
    void bridgeHasNoDescriptorOfOurs();
    void missingPrefixIsMadeWhileCallsFail();
    void prefixThatCannotBeMadeIsSaidOnce();
    void prefixIsMadeFromItsOwnFolder();
    void refusedBridgeIsStartedAgain_data();
    void refusedBridgeIsStartedAgain();

private:
    // A program folder with the bridge and, unless told otherwise, the simulator's DLL.
    QString ProgramFolder(bool withDll = true);
    std::unique_ptr<TBridgeCardWR> MakeBridge(const QString& folder);
    // The log without the lines of bridges that Wine turned away.
    QStringList LogBesidesRefusals() const;

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_oldDir;
    QStringList m_log;
};

void tst_BridgeCardWR::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_oldDir = QDir::currentPath();
    // The simulator's files, as the real DLL's R_card.txt, appear in the working folder.
    QVERIFY(QDir::setCurrent(m_work->path()));
    m_log.clear();
}

void tst_BridgeCardWR::cleanup()
{
    QDir::setCurrent(m_oldDir);
    m_work.reset();
}

QString tst_BridgeCardWR::ProgramFolder(bool withDll)
{
    const QString folder = m_work->filePath(u"program"_s);
    QDir().mkpath(folder);
    Copy(qEnvironmentVariable("DOORLOCK_BRIDGE"), folder);
    if (withDll)
        Copy(qEnvironmentVariable("DOORLOCK_CARDWR_DLL"), folder);
    return folder + u'/';
}

std::unique_ptr<TBridgeCardWR> tst_BridgeCardWR::MakeBridge(const QString& folder)
{
    return std::make_unique<TBridgeCardWR>(folder + BridgeName, WineSettings().WineCommand,
                                           WineSettings(),
                                           [this](const QString& text) { m_log << text; });
}

QStringList tst_BridgeCardWR::LogBesidesRefusals() const
{
    QStringList log = m_log;
    log.removeAll(Refused);
    return log;
}

void tst_BridgeCardWR::callFrameIsTheDocumentedOne()
{
    // The example of bridge/README.md: R_Card with the port "3".
    QCOMPARE(BridgeProtocol::CallFrame("R_Card", {"3"}), QByteArray::fromHex("43574231"
                                                                             "43"
                                                                             "0d000000"
                                                                             "06"
                                                                             "525f43617264"
                                                                             "01"
                                                                             "01000000"
                                                                             "33"));
}

void tst_BridgeCardWR::takeFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("broken");
    QTest::addColumn<int>("result"); // of an answer frame
    QTest::addColumn<int>("left");   // bytes left in the buffer

    const QByteArray answer1 = QByteArray::fromHex("43574231410400000001000000");
    QTest::newRow("the documented answer") << answer1 << true << false << 1 << 0;
    QTest::newRow("answer and the start of the next")
        << answer1 + "CWB1" << true << false << 1 << 4;
    QTest::newRow("negative result") << QByteArray::fromHex("4357423141"
                                                            "04000000"
                                                            "fdffffff")
                                     << true << false << -3 << 0;
    QTest::newRow("header cut short") << answer1.left(8) << false << false << 0 << 8;
    QTest::newRow("payload cut short") << answer1.left(11) << false << false << 0 << 11;
    QTest::newRow("wrong magic") << "CWB2" + answer1.mid(4) << false << true << 0 << 13;
    QTest::newRow("absurd length")
        << QByteArray::fromHex("4357423141ffffffff") << false << true << 0 << 9;
}

void tst_BridgeCardWR::takeFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);
    QFETCH(bool, broken);
    QFETCH(int, result);
    QFETCH(int, left);

    bool isBroken = false;
    const std::optional<BridgeProtocol::TFrame> frame = BridgeProtocol::TakeFrame(bytes, isBroken);
    QCOMPARE(frame.has_value(), taken);
    QCOMPARE(isBroken, broken);
    QCOMPARE(bytes.size(), left);
    if (taken)
        QCOMPARE(BridgeProtocol::AnswerResult(*frame), std::optional<int>(result));
}

void tst_BridgeCardWR::openChoosesTheLibrary_data()
{
    QTest::addColumn<bool>("dll");
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<bool>("native");
    QTest::addColumn<QString>("wineCommand");
    QTest::addColumn<QString>("description"); // a part of it
    QTest::addColumn<QString>("problem");     // what it starts with

    const QString wine = qEnvironmentVariable("DOORLOCK_WINE");
    QTest::newRow("the DLL before libCardWR.so")
        << true << true << true << wine << u"CardWR.dll through cardwr-bridge.exe ("_s + wine
        << QString();
    QTest::newRow("libCardWR.so alone")
        << false << false << true << wine << u"/libCardWR.so"_s << QString();
    QTest::newRow("the DLL without the bridge")
        << true << false << true << wine << u"none"_s
        << u"encoder library unusable: CardWR.dll needs cardwr-bridge.exe"_s;
    // A name would be looked up in PATH, or by a shell in the working folder.
    QTest::newRow("Wine by a bare name")
        << true << true << true << u"sh"_s << u"none"_s
        << u"encoder library unusable: [Encoder] WineCommand must be a full path, not \"sh\""_s;
    QTest::newRow("Wine missing")
        << true << true << false << u"/nonexistent/wine"_s << u"none"_s
        << u"encoder library unusable: CardWR.dll needs Wine, and \"/nonexistent/wine\""_s;
    QTest::newRow("nothing") << false << false << false << wine << u"none"_s
                             << u"no encoder library: put CardWR.dll or libCardWR.so"_s;
    // A WineCommand in the shared Option.ini that another account could swap.
    QTest::newRow("Wine in a folder everyone may write")
        << true << true << true << u"shared/wine"_s << u"none"_s << u"encoder library refused: "_s;
}

void tst_BridgeCardWR::openChoosesTheLibrary()
{
    QFETCH(bool, dll);
    QFETCH(bool, bridge);
    QFETCH(bool, native);
    QFETCH(QString, wineCommand);
    QFETCH(QString, description);
    QFETCH(QString, problem);

    const QString folder = m_work->filePath(u"program"_s) + u'/';
    QDir().mkpath(folder);
    const QString bin = qEnvironmentVariable("DOORLOCK_BIN_DIR") + u'/';
    if (dll)
        Copy(qEnvironmentVariable("DOORLOCK_CARDWR_DLL"), folder);
    if (bridge)
        Copy(qEnvironmentVariable("DOORLOCK_BRIDGE"), folder);
    if (native)
        Copy(bin + u"libCardWR.so"_s, folder);

    TEncoderSettings settings = WineSettings();
    settings.WineCommand = wineCommand;
    if (wineCommand == u"shared/wine"_s) {
        const QString shared = m_work->filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile(shared).setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                             QFile::ExeOwner | QFile::ReadOther |
                                             QFile::WriteOther | QFile::ExeOther));
        settings.WineCommand = shared + u"/wine"_s;
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(u"true"_s), settings.WineCommand));
    }
    const std::unique_ptr<TCardWRLibrary> library =
        TCardWRLibrary::Open(folder, settings, [this](const QString& text) { m_log << text; });
    QVERIFY2(library->Description().contains(description), qPrintable(library->Description()));
    if (problem.isEmpty())
        QVERIFY2(library->Problem().isEmpty(), qPrintable(library->Problem()));
    else
        QVERIFY2(library->Problem().startsWith(problem), qPrintable(library->Problem()));
    // Whichever it is, a read with no card on the encoder fails and nothing was logged.
    QVERIFY(library->R_Card("1") != 1);
    QVERIFY2(LogBesidesRefusals().isEmpty(), qPrintable(m_log.join(u'\n')));
}

void tst_BridgeCardWR::callsReachTheDll()
{
    const auto library = MakeBridge(ProgramFolder());
    QCOMPARE(library->W_Card(WriteRoom0101), 1);
    QCOMPARE(library->R_Card("1"), 1);
    QCOMPARE(FileBytes(u"R_card.txt"_s), "0101+1+2024-03-07 12:00:00\r\n");
    QCOMPARE(library->R_Card("0"), -1);
    QCOMPARE(library->L_Card("1"), 1);
    QCOMPARE(library->R_Card("1"), -3);
    QCOMPARE(FileBytes(u"CardWR.journal"_s),
             "W_Card|1|0101|000000000000|202403071200|1|1|0|7319|1|1\r\n"
             "R_Card|1|1\r\nR_Card|0|-1\r\nL_Card|1|1\r\nR_Card|1|-3\r\n");
    QVERIFY2(LogBesidesRefusals().isEmpty(), qPrintable(m_log.join(u'\n')));
}

// Vendors' 32-bit builds often export the stdcall names as the compiler decorated them.
void tst_BridgeCardWR::decoratedExportsAreFound()
{
    const QString folder = ProgramFolder(false);
    Copy(qEnvironmentVariable("DOORLOCK_CARDWR_DECORATED_DLL"), folder);
    const auto library = MakeBridge(folder);
    QCOMPARE(library->W_Card(WriteRoom0101), 1);
    QCOMPARE(library->R_Card("1"), 1);
    QCOMPARE(library->L_Card("1"), 1);
    QCOMPARE(FileBytes(u"CardWR.journal"_s),
             "W_Card|1|0101|000000000000|202403071200|1|1|0|7319|1|1\r\n"
             "R_Card|1|1\r\nL_Card|1|1\r\n");
    QVERIFY2(LogBesidesRefusals().isEmpty(), qPrintable(m_log.join(u'\n')));
}

void tst_BridgeCardWR::lostBridgeFailsOneCall_data()
{
    QTest::addColumn<QByteArray>("fault"); // simulator settings; empty: killed while idle
    QTest::addColumn<QString>("logged");

    QTest::newRow("hangs") << "HangMs=600000"_ba
                           << u"encoder bridge did not answer R_Card within 2 s (stopped by the "
                              u"program); "
                              u"a new bridge is started"_s;
    QTest::newRow("crashes") << "Crash=1"_ba << u"encoder bridge ended during R_Card ("_s;
    QTest::newRow("killed while idle")
        << QByteArray() << u"encoder bridge ended while idle (signal 9); a new bridge is started"_s;
}

void tst_BridgeCardWR::lostBridgeFailsOneCall()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, logged);

    const auto library = MakeBridge(ProgramFolder());
    QCOMPARE(library->W_Card(WriteRoom0101), 1);
    const QByteArray journal = FileBytes(u"CardWR.journal"_s);

    if (fault.isEmpty()) {
        const QList<pid_t> bridges = ChildPids(::getpid(), false);
        QCOMPARE(bridges.size(), 1);
        QCOMPARE(::kill(bridges.front(), SIGKILL), 0);
        // Gone, not yet reaped: the next call finds it so.
        QTRY_COMPARE(ChildPids(::getpid(), true).size(), 1);
        QCOMPARE(library->R_Card("1"), 1);
    } else {
        EncoderSettings(fault);
        QCOMPARE(library->R_Card("1"), 0);
        QFile::remove(u"VeltraQuillon.ini"_s);
        QCOMPARE(FileBytes(u"CardWR.journal"_s), journal); // the lost call wrote nothing
        QCOMPARE(library->R_Card("1"), 1);
    }
    // The lost bridge's one entry, whatever Wine did to the bridges started around it.
    const QStringList log = LogBesidesRefusals();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.front().startsWith(logged), qPrintable(m_log.join(u'\n')));
    QCOMPARE(FileBytes(u"R_card.txt"_s), "0101+1+2024-03-07 12:00:00\r\n");
    // The lost bridge was reaped; only the fresh one is left.
    QVERIFY(ChildPids(::getpid(), true).isEmpty());
    QCOMPARE(ChildPids(::getpid(), false).size(), 1);
}

void tst_BridgeCardWR::missingDllFailsEveryCall()
{
    const auto library = MakeBridge(ProgramFolder(false));
    for (int call = 0; call < 2; ++call)
        QCOMPARE(library->L_Card("1"), 0);
    const QStringList log = LogBesidesRefusals();
    QCOMPARE(log.size(), 2);
    for (const QString& entry : log)
        QVERIFY2(entry.startsWith(u"encoder bridge cannot use CardWR.dll: cannot load CardWR.dll "
                                  u"beside the bridge"_s),
                 qPrintable(entry));
    QVERIFY(!QFile::exists(u"CardWR.journal"_s));
    QVERIFY(ChildPids(::getpid(), true).isEmpty());
}

// Some vendors' DLLs print; a printed line must not turn a written card into a failure.
void tst_BridgeCardWR::dllOutputStaysOutOfTheProtocol()
{
    const auto library = MakeBridge(ProgramFolder());
    EncoderSettings("PrintLine=CWB1 CardWR: card written");
    QCOMPARE(library->W_Card(WriteRoom0101), 1);
    QCOMPARE(library->R_Card("1"), 1);
    QCOMPARE(library->L_Card("1"), 1);
    QVERIFY2(LogBesidesRefusals().isEmpty(), qPrintable(m_log.join(u'\n')));
}

void tst_BridgeCardWR::writeOfUnknownOutcome_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("written"); // what the encoder's journal shows
    QTest::addColumn<QString>("lost"); // the entry for the lost bridge

    const QString stopped = u"encoder bridge did not answer W_Card within 2 s (stopped by the "
                            u"program); a new bridge is started"_s;
    QTest::newRow("hangs after writing")
        << "HangMs=600000\r\nFaultAfterCall=1"_ba << true << stopped;
    QTest::newRow("crashes after writing")
        << "Crash=1\r\nFaultAfterCall=1"_ba << true << u"encoder bridge ended during W_Card ("_s;
    QTest::newRow("hangs before writing") << "HangMs=600000"_ba << false << stopped;
}

// A W_Card whose answer never came may have put a card on the encoder: the log says which.
void tst_BridgeCardWR::writeOfUnknownOutcome()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, written);
    QFETCH(QString, lost);

    const auto library = MakeBridge(ProgramFolder());
    EncoderSettings(fault);
    QCOMPARE(library->W_Card(WriteRoom0101), 0);
    QCOMPARE(FileBytes(u"CardWR.journal"_s).startsWith("W_Card|1|0101|"), written);
    const QStringList log = LogBesidesRefusals();
    QCOMPARE(log.size(), 2);
    QVERIFY2(log.front().startsWith(lost), qPrintable(log.front()));
    QCOMPARE(log.back(), u"W_Card for room 0101 may have been written as card 2024030712000101: "
                         u"read the card on the encoder"_s);

    // The fresh bridge serves the desk's read-back.
    QFile::remove(u"VeltraQuillon.ini"_s);
    QCOMPARE(library->R_Card("1"), written ? 1 : -3);
}

// A descriptor the program holds without close-on-exec (as one it inherited) stays out of
// the bridge and so out of Wine and the vendor's DLL.
void tst_BridgeCardWR::bridgeHasNoDescriptorOfOurs()
{
    const QByteArray path = QFile::encodeName(m_work->filePath(u"ours"_s));
    const int ours = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(ours >= 0);
    const auto library = MakeBridge(ProgramFolder());
    const int result = library->R_Card("1");
    ::close(ours);
    QCOMPARE(result, -3);

    const QList<pid_t> bridges = ChildPids(::getpid(), false);
    QCOMPARE(bridges.size(), 1);
    const QDir fds(u"/proc/"_s + QString::number(bridges.front()) + u"/fd"_s);
    const QStringList entries = fds.entryList(QDir::Files | QDir::System);
    QVERIFY(!entries.isEmpty());
    for (const QString& fd : entries)
        QVERIFY2(QFile::symLinkTarget(fds.filePath(fd)) != QFile::decodeName(path), qPrintable(fd));
}

// A desk where nobody made the Wine prefix: the program makes it. Calls that cannot wait for it
// fail, saying why; once it is made, calls work.
void tst_BridgeCardWR::missingPrefixIsMadeWhileCallsFail()
{
    TEncoderSettings settings = WineSettings();
    settings.WinePrefix = m_work->filePath(u"home/.local/share/wine"_s);
    settings.StartTimeoutSeconds = 1;
    TBridgeCardWR library(ProgramFolder() + BridgeName, settings.WineCommand, settings,
                          [this](const QString& text) { m_log << text; });
    QCOMPARE(library.R_Card("1"), 0);
    QCOMPARE(m_log.mid(0, 2), QStringList({u"Wine prefix "_s + settings.WinePrefix +
                                               u" is missing: making it for the encoder bridge"_s,
                                           u"Wine prefix "_s + settings.WinePrefix +
                                               u" is still being made: the card call fails"_s}));

    // No card on the encoder: the first call that reaches the DLL answers -3.
    QTRY_VERIFY_WITH_TIMEOUT(library.R_Card("1") == -3, 180000);
    const QStringList made = m_log.filter(u" made in "_s);
    QCOMPARE(made.size(), 1);
    QVERIFY2(made.front().startsWith(u"Wine prefix "_s + settings.WinePrefix + u" made in "_s),
             qPrintable(made.front()));
    QVERIFY(QFileInfo(settings.WinePrefix + u"/drive_c"_s).isDir());
}

void tst_BridgeCardWR::prefixThatCannotBeMadeIsSaidOnce()
{
    TEncoderSettings settings = WineSettings();
    Put(m_work->filePath(u"file"_s), "not a folder");
    settings.WinePrefix = m_work->filePath(u"file/wine"_s);
    TBridgeCardWR library(ProgramFolder() + BridgeName, settings.WineCommand, settings,
                          [this](const QString& text) { m_log << text; });
    QCOMPARE(library.W_Card(WriteRoom0101), 0);
    QCOMPARE(library.R_Card("1"), 0);
    QCOMPARE(m_log,
             QStringList{u"cannot make the Wine prefix "_s + settings.WinePrefix +
                         u" (its folder cannot be made); make it by hand as the program's "
                         u"account: WINEPREFIX='"_s +
                         settings.WinePrefix + u"' "_s + settings.WineCommand + u" wineboot -i"_s});
    QVERIFY(!QFile::exists(u"CardWR.journal"_s));
}

void tst_BridgeCardWR::prefixIsMadeFromItsOwnFolder()
{
    // Wine looks for a program it is given by name in its working folder first, and the
    // program's own working folder is the shared data folder, where any desk account may put
    // a "wineboot" of its own. This Wine says where it was started and fails.
    const QString wine = m_work->filePath(u"recording-wine"_s);
    const QString record = m_work->filePath(u"wineboot-ran-in"_s);
    Put(wine, "#!/bin/sh\npwd > '" + QFile::encodeName(record) + "'\nexit 1\n");
    QVERIFY(QFile::setPermissions(wine, QFile::ReadOwner | QFile::ExeOwner));
    const QString home = m_work->filePath(u"home"_s);

    TWinePrefix prefix(home + u"/wine"_s, wine, {}, [this](const QString& text) { m_log << text; });
    QCOMPARE(prefix.Await(QDeadlineTimer(20000)), TWinePrefix::TState::Failed);
    QCOMPARE(FileBytes(record).trimmed(), QFile::encodeName(home));
    QVERIFY(QDir::currentPath() != home);
}

void tst_BridgeCardWR::refusedBridgeIsStartedAgain_data()
{
    QTest::addColumn<int>("refusals"); // starts that Wine turns away before it lets one run
    QTest::addColumn<int>("result");
    // How the failed call's entry may start: the time may run out while a start is refused or
    // while one is still on its way.
    QTest::addColumn<QStringList>("failure");

    QTest::newRow("twice, then started") << 2 << 1 << QStringList();
    QTest::newRow("until the time is up")
        << 1000 << 0
        << QStringList{
               u"encoder bridge ended while starting (exit code 1); a new bridge is "
               u"started"_s,
               u"encoder bridge not ready within 4 s (stopped by the program); a new bridge is "
               u"started"_s};
}

void tst_BridgeCardWR::refusedBridgeIsStartedAgain()
{
    QFETCH(int, refusals);
    QFETCH(int, result);
    QFETCH(QStringList, failure);

    // A Wine that ends at once, as Wine does when its server turns a process away, for the
    // first starts; the real one afterwards. Each start leaves a line in "starts".
    TEncoderSettings settings = WineSettings();
    settings.StartTimeoutSeconds = 4;
    const QByteArray starts = QFile::encodeName(m_work->filePath(u"starts"_s));
    const QString wine = m_work->filePath(u"refusing-wine"_s);
    Put(wine, "#!/bin/sh\necho >> '" + starts + "'\n[ $(wc -l < '" + starts + "') -gt " +
                  QByteArray::number(refusals) + " ] && exec '" +
                  QFile::encodeName(settings.WineCommand) + "' \"$@\"\nsleep 0.3\nexit 1\n");
    QVERIFY(QFile::setPermissions(wine, QFile::ReadOwner | QFile::ExeOwner));

    TBridgeCardWR library(ProgramFolder() + BridgeName, wine, settings,
                          [this](const QString& text) { m_log << text; });
    QCOMPARE(library.W_Card(WriteRoom0101), result);
    // One entry for all the refused starts, and one for a call that failed.
    QCOMPARE(m_log.size(), failure.isEmpty() ? 1 : 2);
    QCOMPARE(m_log.front(), Refused);
    if (!failure.isEmpty())
        QVERIFY2(failure.contains(m_log.back()), qPrintable(m_log.back()));
    // Started again with pauses, not in a tight loop: within 4 s at most six starts fit, and
    // a failed call leaves one started for the next.
    const int started = int(FileBytes(QFile::decodeName(starts)).count('\n'));
    QVERIFY2(started >= std::min(refusals + 1, 3) && started <= 7,
             qPrintable(QString::number(started)));
}

QTEST_GUILESS_MAIN(tst_BridgeCardWR)
#include "tst_bridgecardwr.moc"
