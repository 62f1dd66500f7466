/*
 * Tests the readers and writers of the settings file: TOption and TSysOption load keys from a
 * private-profile file, save them back and keep their values across threads, while
 * TServiceSettings and TEncoderSettings read the Encoder section through TSettingsFiles::OneFile.
 * Every test works on the TTempIniFile that init makes fresh before each test function and each
 * data row, so no file survives from one row to the next. Most tests write raw bytes with Write,
 * load, and check the fields; the save tests then compare the file byte for byte with Read, which
 * shows which lines Save rewrites, where it appends keys and which lines it leaves alone. Errors
 * raised by Save are turned into text by ErrorOf and compared with the exact messages.
 */
#include "core/DataFile.h"
#include "core/EncoderSettings.h"
#include "core/Option.h"
#include "core/PrivateProfile.h"
#include "core/ServiceSettings.h"
#include "core/SysOption.h"
#include "support/ErrorOf.h"
#include "support/TempIniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void defaultsWithoutFile();
    void loadReadsEveryKey();
    void portNumber_data();
    void portNumber();
    void portNumberFollowsSetPortName();
    void delayMinutes_data();
    void delayMinutes();
    void useNativeDoorlockDb_data();
    void useNativeDoorlockDb();
    void emptyPasswordIsNotTheDefault();
    void queueSeconds_data();
    void queueSeconds();

    void sysOptionSaveWritesAllNineKeys();
    void sysOptionSaveCreatesFile();
    void optionSaveWritesOnlyItsKeys();
    void failedSaveKeepsFields();
    void failedSaveStopsAtTheFailingKey();

    void concurrentReadersWhileTextsChange();

    void unreadableFileIsReported_data();
    void unreadableFileIsReported();

    void encoderSettings_data();
    void encoderSettings();
    void encoderCardChecks_data();
    void encoderCardChecks();

private:
    // Recreated by init before every test function and data row; tests use Path for the settings
    // file and Dir for other files beside it.
    std::unique_ptr<TTempIniFile> m_ini;
};

void tst_Settings::init()
{
    m_ini = std::make_unique<TTempIniFile>();
    QVERIFY(m_ini->Dir.isValid());
}

void tst_Settings::defaultsWithoutFile()
{
    TOption option(m_ini->Path);
    option.Load();
    QCOMPARE(option.PortName(), u"COM1"_s);
    QCOMPARE(option.PortNumber(), 1);
    // The default holds two backslashes, not one; the size check rules out a single backslash,
    // which would compare differently anyway but documents the exact length of 4.
    QCOMPARE(option.DataBasePath(), u"C:\\\\"_s);
    QCOMPARE(option.DataBasePath().size(), 4);

    TSysOption sys(m_ini->Path);
    sys.Load();
    QCOMPARE(sys.Password(), u"tervix"_s);
    QCOMPARE(sys.DoorlockPortNo(), 8886);
    QCOMPARE(sys.PolicePortNo(), 8885);
    QCOMPARE(sys.MemberPortNo(), 8883);
    QCOMPARE(sys.ScanPortNo(), 8881);
    QCOMPARE(sys.DelayMinutes(), 0);
    QCOMPARE(sys.DelayMinutes2(), 0);
    QCOMPARE(sys.UseNativeDoorlockDb(), false);
    QCOMPARE(sys.SaveDoorlockRecord(), false);

    // Loading a missing file creates neither the file nor anything else in the folder.
    QVERIFY(!QFile::exists(m_ini->Path));
    QVERIFY(QDir(m_ini->Dir.path()).isEmpty());
}

void tst_Settings::loadReadsEveryKey()
{
    // Covers lower- and upper-case section and key names, blanks around '=', double and single
    // quotes, '+', '$' and '0x' numbers ($3C is 60, 0x2710 is 10000), -1 as true, LF lines then
    // CRLF lines, and no line break after the last key. DelayMinutes, the flags and the port
    // numbers are read by TSysOption from two different sections.
    const QByteArray content = "; hand-made\n"
                               "[doorlockoption]\n"
                               "portname = COM7\n"
                               "DataBasePath=\"D:\\Hotel\\Data\\\"\n"
                               "delayminutes=+15\n"
                               "DelayMinutes2=$3C\n"
                               "UseNativeDoorlockDb=1\n"
                               "SaveDoorlockRecord=-1\n"
                               "\n"
                               "[SYSOPTION]\r\n"
                               "Password='s3cret pw'\r\n"
                               "DoorlockPortNo=0x2710\r\n"
                               "PolicePortNo=1\r\n"
                               "MemberPortNo=2\r\n"
                               "ScanPortNo=3"_ba;
    m_ini->Write(content);

    TOption option(m_ini->Path);
    option.Load();
    QCOMPARE(option.PortName(), u"COM7"_s);
    QCOMPARE(option.PortNumber(), 7);
    QCOMPARE(option.DataBasePath(), u"D:\\Hotel\\Data\\"_s);

    TSysOption sys(m_ini->Path);
    sys.Load();
    QCOMPARE(sys.Password(), u"s3cret pw"_s);
    QCOMPARE(sys.DoorlockPortNo(), 10000);
    QCOMPARE(sys.PolicePortNo(), 1);
    QCOMPARE(sys.MemberPortNo(), 2);
    QCOMPARE(sys.ScanPortNo(), 3);
    QCOMPARE(sys.DelayMinutes(), 15);
    QCOMPARE(sys.DelayMinutes2(), 60);
    QCOMPARE(sys.UseNativeDoorlockDb(), true);
    QCOMPARE(sys.SaveDoorlockRecord(), true);

    // Loading never writes.
    QCOMPARE(m_ini->Read(), content);
}

void tst_Settings::portNumber_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("expected");

    // Only the exact names COM1 to COM10 give a number; everything else, including COM11, lower
    // case, a leading zero or extra text, gives 0.
    QTest::newRow("COM1") << "COM1"_ba << 1;
    QTest::newRow("COM2") << "COM2"_ba << 2;
    QTest::newRow("COM9") << "COM9"_ba << 9;
    QTest::newRow("COM10 is 10, not 1") << "COM10"_ba << 10;
    QTest::newRow("lower case") << "com1"_ba << 0;
    QTest::newRow("mixed case") << "Com3"_ba << 0;
    QTest::newRow("leading zero") << "COM01"_ba << 0;
    QTest::newRow("COM11") << "COM11"_ba << 0;
    QTest::newRow("COM0") << "COM0"_ba << 0;
    QTest::newRow("COM without number") << "COM"_ba << 0;
    QTest::newRow("blank inside quotes") << "\" COM1\""_ba << 0;
    QTest::newRow("text after the number") << "COM1x"_ba << 0;
    QTest::newRow("empty") << ""_ba << 0;
}

void tst_Settings::portNumber()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, expected);

    m_ini->Write("[DoorlockOption]\r\nPortName=" + raw + "\r\n");
    TOption option(m_ini->Path);
    option.Load();
    QCOMPARE(option.PortNumber(), expected);
}

void tst_Settings::portNumberFollowsSetPortName()
{
    // PortNumber is worked out from the current name, not fixed at Load: each SetPortName changes
    // it at once, and an empty name gives 0.
    TOption option(m_ini->Path);
    option.Load();
    option.SetPortName(u"COM10"_s);
    QCOMPARE(option.PortNumber(), 10);
    option.SetPortName(QString());
    QCOMPARE(option.PortNumber(), 0);
    option.SetPortName(u"COM3"_s);
    QCOMPARE(option.PortNumber(), 3);
}

void tst_Settings::delayMinutes_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("expected");

    QTest::newRow("0x1E") << "0x1E"_ba << 30;
    QTest::newRow("$1E") << "$1E"_ba << 30;
    // Below the range: the default.
    QTest::newRow("-15") << "-15"_ba << 0;
    QTest::newRow("abc") << "abc"_ba << 0;
    QTest::newRow("empty") << ""_ba << 0;
    // One more than the largest 32-bit int, so the value overflows and the default 0 applies.
    QTest::newRow("overflow") << "2147483648"_ba << 0;
}

void tst_Settings::delayMinutes()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, expected);

    // Both keys get the same raw text, so one row checks that DelayMinutes and DelayMinutes2 are
    // parsed alike.
    m_ini->Write("[DoorlockOption]\r\nDelayMinutes=" + raw + "\r\nDelayMinutes2=" + raw + "\r\n");
    TSysOption sys(m_ini->Path);
    sys.Load();
    QCOMPARE(sys.DelayMinutes(), expected);
    QCOMPARE(sys.DelayMinutes2(), expected);
}

void tst_Settings::queueSeconds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("expected");

    // Without an Encoder section the default is 20 seconds.
    QTest::newRow("no section") << "[DoorlockOption]\r\nDelayMinutes=5\r\n"_ba << 20;
    // 0 is kept, unlike a negative value, which falls back to 20.
    QTest::newRow("no limit") << "[Encoder]\r\nQueueSeconds=0\r\n"_ba << 0;
    // Section and key names match in any case.
    QTest::newRow("set") << "[encoder]\r\nqueueseconds=45\r\n"_ba << 45;
    QTest::newRow("negative") << "[Encoder]\r\nQueueSeconds=-3\r\n"_ba << 20;
    QTest::newRow("not a number") << "[Encoder]\r\nQueueSeconds=soon\r\n"_ba << 20;
}

void tst_Settings::queueSeconds()
{
    QFETCH(QByteArray, file);
    QFETCH(int, expected);

    m_ini->Write(file);
    QCOMPARE(TServiceSettings::Load(TSettingsFiles::OneFile(m_ini->Path)).QueueSeconds, expected);
}

void tst_Settings::useNativeDoorlockDb_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("expected");

    // Words are not numbers and read as false; any nonzero integer reads as true, so 2 and -1
    // count as 1.
    QTest::newRow("true, the word") << "true"_ba << false;
    QTest::newRow("yes") << "yes"_ba << false;
    QTest::newRow("2") << "2"_ba << true;
    QTest::newRow("1") << "1"_ba << true;
    QTest::newRow("-1") << "-1"_ba << true;
    QTest::newRow("0") << "0"_ba << false;
    QTest::newRow("empty") << ""_ba << false;
}

void tst_Settings::useNativeDoorlockDb()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, expected);

    m_ini->Write("[DoorlockOption]\r\nUseNativeDoorlockDb=" + raw +
                 "\r\nSaveDoorlockRecord=" + raw + "\r\n");
    TSysOption sys(m_ini->Path);
    sys.Load();
    QCOMPARE(sys.UseNativeDoorlockDb(), expected);
    QCOMPARE(sys.SaveDoorlockRecord(), expected);
}

void tst_Settings::emptyPasswordIsNotTheDefault()
{
    // A key that is present but empty replaces the default tervix with an empty password.
    m_ini->Write("[SysOption]\r\nPassword=\r\n");
    TSysOption sys(m_ini->Path);
    sys.Load();
    QVERIFY(sys.Password().isEmpty());
}

void tst_Settings::sysOptionSaveWritesAllNineKeys()
{
    // The file starts with a comment, non-canonical numbers and flags, only some of the nine keys
    // and an unrelated Database section.
    m_ini->Write("; front desk 2\r\n"
                 "[DoorlockOption]\r\n"
                 "PortName=COM3\r\n"
                 "DataBasePath=C:\\\r\n"
                 "DelayMinutes=0x1E\r\n"
                 "UseNativeDoorlockDb=2\r\n"
                 "SaveDoorlockRecord=true\r\n"
                 "[SysOption]\r\n"
                 "Password=old\r\n"
                 "PolicePortNo=$10\r\n"
                 "[Database]\r\n"
                 "Driver=QPSQL\r\n");

    TSysOption sys(m_ini->Path);
    sys.Load();
    sys.SetPassword(u"新密码"_s);
    sys.Save();

    // Save rewrites each present key in place in canonical form (0x1E to 30, $10 to 16, 2 to 1,
    // true to 0), appends each missing key at the end of its own section, and leaves the comment,
    // PortName, DataBasePath and the Database section as they were. The new password is stored as
    // GBK bytes.
    const QByteArray expected = "; front desk 2\r\n"
                                "[DoorlockOption]\r\n"
                                "PortName=COM3\r\n"
                                "DataBasePath=C:\\\r\n"
                                "DelayMinutes=30\r\n"
                                "UseNativeDoorlockDb=1\r\n"
                                "SaveDoorlockRecord=0\r\n"
                                "DelayMinutes2=0\r\n"
                                "[SysOption]\r\n"
                                "Password=" +
                                Gbk(u"新密码"_s) +
                                "\r\n"
                                "PolicePortNo=16\r\n"
                                "DoorlockPortNo=8886\r\n"
                                "MemberPortNo=8883\r\n"
                                "ScanPortNo=8881\r\n"
                                "[Database]\r\n"
                                "Driver=QPSQL\r\n";
    QCOMPARE(m_ini->Read(), expected);

    TSysOption reloaded(m_ini->Path);
    reloaded.Load();
    QCOMPARE(reloaded.Password(), u"新密码"_s);
    QCOMPARE(reloaded.PolicePortNo(), 16);
    QCOMPARE(reloaded.DelayMinutes(), 30);
    QCOMPARE(reloaded.UseNativeDoorlockDb(), true);
    QCOMPARE(reloaded.SaveDoorlockRecord(), false);
}

void tst_Settings::sysOptionSaveCreatesFile()
{
    TSysOption sys(m_ini->Path);
    sys.Load();
    sys.SetPassword(QString());
    sys.Save();
    // With no file, Save creates it with SysOption first, then DoorlockOption, every line ending
    // in CRLF.
    QCOMPARE(m_ini->Read(), "[SysOption]\r\n"
                            "Password=\r\n"
                            "DoorlockPortNo=8886\r\n"
                            "PolicePortNo=8885\r\n"
                            "MemberPortNo=8883\r\n"
                            "ScanPortNo=8881\r\n"
                            "[DoorlockOption]\r\n"
                            "DelayMinutes=0\r\n"
                            "DelayMinutes2=0\r\n"
                            "UseNativeDoorlockDb=0\r\n"
                            "SaveDoorlockRecord=0\r\n"_ba);

    // The empty password survives a restart.
    TSysOption reloaded(m_ini->Path);
    reloaded.Load();
    QVERIFY(reloaded.Password().isEmpty());
}

void tst_Settings::optionSaveWritesOnlyItsKeys()
{
    // The head uses LF line ends and a lower-case key with blanks around it, the middle holds a
    // line without '=', and the tail ends without a line break.
    const QByteArray head = "; front desk 2\r\n"
                            "[DoorlockOption]\n"
                            "DelayMinutes=0x1E\n"
                            "  portname = com3  \n";
    const QByteArray middle = "UseNativeDoorlockDb=true\r\n"
                              "Notes without equals sign\r\n";
    const QByteArray tail = "\r\n"
                            "[SysOption]\r\n"
                            "Password=old\r\n"
                            "[Database]\r\n"
                            "Driver=QPSQL";
    // DataBasePath is quoted and has blanks around it, so Save writes it back in canonical form.
    m_ini->Write(head + middle + "DataBasePath = 'D:\\db' \r\n" + tail);

    TOption option(m_ini->Path);
    option.Load();
    QCOMPARE(option.PortName(), u"com3"_s);
    option.SetPortName(u"COM3"_s);
    option.Save();

    // Only the two keys TOption owns change: the PortName line is rewritten in canonical spelling
    // with CRLF though its neighbours keep LF, and DataBasePath loses its quotes and blanks;
    // DelayMinutes keeps its raw 0x1E because TOption does not own it.
    const QByteArray newHead = "; front desk 2\r\n"
                               "[DoorlockOption]\n"
                               "DelayMinutes=0x1E\n"
                               "PortName=COM3\r\n";
    QCOMPARE(m_ini->Read(), QByteArray(newHead + middle + "DataBasePath=D:\\db\r\n" + tail));
}

void tst_Settings::failedSaveKeepsFields()
{
    const QString folderPath = m_ini->Path;
    // The parent folder missing does not exist, so this path cannot be written either.
    const QString missingPath = m_ini->Dir.filePath(u"missing/Option.ini"_s);
    QVERIFY(QDir().mkdir(folderPath));

    // Two ways to fail: a folder where the file should be, and a file whose folder is missing. In
    // both, Save reports the path, the set value stays and the untouched field keeps its default.
    for (const QString& path : {folderPath, missingPath}) {
        TOption option(path);
        option.Load();
        option.SetPortName(u"COM5"_s);
        QCOMPARE(ErrorOf([&] { option.Save(); }), u"Unable to write to "_s + path);
        QCOMPARE(option.PortName(), u"COM5"_s);
        QCOMPARE(option.DataBasePath(), u"C:\\\\"_s);

        TSysOption sys(path);
        sys.Load();
        sys.SetPassword(u"new"_s);
        QCOMPARE(ErrorOf([&] { sys.Save(); }), u"Unable to write to "_s + path);
        QCOMPARE(sys.Password(), u"new"_s);
        QCOMPARE(sys.DoorlockPortNo(), 8886);
    }
    // The failed saves neither replaced the folder nor created the missing one.
    QVERIFY(QFileInfo(folderPath).isDir());
    QVERIFY(!QFileInfo::exists(m_ini->Dir.filePath(u"missing"_s)));
}

void tst_Settings::failedSaveStopsAtTheFailingKey()
{
    const QByteArray before = "[DoorlockOption]\r\nPortName=COM1\r\nDataBasePath=C:\\\r\n"_ba;
    m_ini->Write(before);

    // A line break cannot be stored: the key before it is written, the failing one is not.
    TOption option(m_ini->Path);
    option.Load();
    option.SetPortName(u"COM2"_s);
    // The line break would make the value read back as a second PortName line.
    option.SetDataBasePath(u"D:\\a\nPortName=COM9"_s);
    const QString refused = u" cannot be stored in "_s + m_ini->Path +
                            u": it would not read back as written (it holds a line break)"_s;
    QCOMPARE(ErrorOf([&] { option.Save(); }), u"The value of DataBasePath"_s + refused);
    // PortName was saved before DataBasePath was refused, so the file already holds COM2.
    QCOMPARE(m_ini->Read(), "[DoorlockOption]\r\nPortName=COM2\r\nDataBasePath=C:\\\r\n"_ba);
    QCOMPARE(option.PortName(), u"COM2"_s);
    QCOMPARE(option.DataBasePath(), u"D:\\a\nPortName=COM9"_s);

    // The password goes first, so none of the nine keys is written.
    const QByteArray unchanged = m_ini->Read();
    TSysOption sys(m_ini->Path);
    sys.Load();
    sys.SetPassword(u"pw\r\n[SysOption]"_s);
    QCOMPARE(ErrorOf([&] { sys.Save(); }), u"The value of Password"_s + refused);
    QCOMPARE(m_ini->Read(), unchanged);
    QCOMPARE(sys.Password(), u"pw\r\n[SysOption]"_s);
}

void tst_Settings::concurrentReadersWhileTextsChange()
{
    TOption option(m_ini->Path);
    option.Load();
    TSysOption sys(m_ini->Path);
    sys.Load();

    QStringList portNames;
    for (int n = 1; n <= 10; ++n)
        portNames << u"COM"_s + QString::number(n);
    const QString passwordA = QString(64, u'a');
    const QString passwordB = u"密码"_s.repeated(40);
    sys.SetPassword(passwordA);

    // started lets the main thread wait until all four readers are running; wrong counts every
    // read that is not one whole value from the allowed set.
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            started.fetch_add(1);
            while (!stop.load()) {
                const QString name = option.PortName();
                const int number = option.PortNumber();
                const QString password = sys.Password();
                // A torn or mixed value would miss portNames and both passwords; DelayMinutes must
                // stay 0 since nothing sets it.
                if (!portNames.contains(name) || number < 1 || number > 10 ||
                    (password != passwordA && password != passwordB) || sys.DelayMinutes() != 0)
                    wrong.fetch_add(1);
            }
        });
    }
    while (started.load() < int(readers.size()))
        std::this_thread::yield();

    // 5000 changes alternate between the two passwords, which differ in length and script, and
    // Save runs at i = 0, 1000, 2000, 3000 and 4000 while the readers keep reading.
    for (int i = 0; i < 5000; ++i) {
        option.SetPortName(portNames[i % 10]);
        sys.SetPassword(i % 2 ? passwordA : passwordB);
        if (i % 1000 == 0)
            option.Save();
    }
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();

    QCOMPARE(wrong.load(), 0);
    TOption reloaded(m_ini->Path);
    reloaded.Load();
    // The last Save wrote one of the ten names, whichever was current then.
    QVERIFY(portNames.contains(reloaded.PortName()));
}

void tst_Settings::unreadableFileIsReported_data()
{
    QTest::addColumn<QString>("state");
    // A null reason means ReadProblem must return a null string.
    QTest::addColumn<QString>("reason"); // null: nothing to report

    QTest::newRow("missing") << u"missing"_s << QString();
    QTest::newRow("readable") << u"readable"_s << QString();
    QTest::newRow("folder in its place") << u"folder"_s << u"it is not a regular file"_s;
    QTest::newRow("no read permission") << u"unreadable"_s << u"Permission denied"_s;
    // Anyone of the data folder's group may put these there: never followed, never waited on.
    QTest::newRow("link to a readable file")
        << u"link"_s << u"it is a link, which is not followed"_s;
    QTest::newRow("FIFO in its place") << u"fifo"_s << u"it is not a regular file"_s;
    QTest::newRow("larger than a settings file can be")
        << u"oversize"_s << u"it is larger than the program reads"_s;
}

void tst_Settings::unreadableFileIsReported()
{
    QFETCH(QString, state);
    QFETCH(QString, reason);

    if (state == u"folder"_s) {
        QVERIFY(QDir().mkdir(m_ini->Path));
    } else if (state == u"readable"_s) {
        m_ini->Write("[SysOption]\r\nPassword=\r\n");
    } else if (state == u"link"_s) {
#ifndef Q_OS_UNIX
        QSKIP("a Windows symbolic link needs a privilege the tests do not have");
#endif
        const QString target = m_ini->Path + u".target"_s;
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[SysOption]\r\nPassword=\r\n");
        file.close();
        QVERIFY(QFile::link(target, m_ini->Path));
    } else if (state == u"fifo"_s) {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(m_ini->Path).constData(), 0600), 0);
#else
        QSKIP("Windows has no FIFOs in a folder");
#endif
    } else if (state == u"oversize"_s) {
        // The content is MaxSettingsBytes of ';' plus the header, so the file is larger than the
        // limit by the header's length.
        m_ini->Write("[SysOption]\r\nPassword=\r\n" +
                     QByteArray(int(TDataFile::MaxSettingsBytes), ';'));
    } else if (state == u"unreadable"_s) {
#ifdef Q_OS_UNIX
        // Root reads the file whatever its permissions, so the row would not fail as expected.
        if (::geteuid() == 0)
            QSKIP("root reads any file");
#else
        QSKIP("on Windows the folder's ACL decides who reads the file");
#endif
        m_ini->Write("[SysOption]\r\nPassword=\r\n");
        // Only write permission for the owner is left, so opening for reading fails.
        QVERIFY(QFile::setPermissions(m_ini->Path, QFileDevice::WriteOwner));
    }

    // One text for the log names the file and the reason; the defaults apply.
    const QString problem = TPrivateProfile(m_ini->Path).ReadProblem();
    if (reason.isNull())
        QVERIFY2(problem.isNull(), qPrintable(problem));
    else
        QCOMPARE(problem,
                 u"Unable to read %1 (%2); the default settings apply"_s.arg(m_ini->Path, reason));
    TSysOption sys(m_ini->Path);
    sys.Load();
    // Only the readable file sets an empty password; a missing file and every refused one give the
    // default tervix.
    QCOMPARE(sys.Password(), state == u"readable"_s ? QString() : u"tervix"_s);
}

void tst_Settings::encoderSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("wineCommand");
    // An empty expected prefix stands for the default built from XDG_DATA_HOME.
    QTest::addColumn<QString>("winePrefix"); // empty: the per-user default
    QTest::addColumn<int>("callTimeout");
    QTest::addColumn<int>("startTimeout");

    // Without an Encoder section: no command, the default prefix, 30 seconds per call and 60
    // seconds to start.
    QTest::newRow("no section") << "[SysOption]\r\nDoorlockPortNo=1\r\n"_ba << QString()
                                << QString() << 30 << 60;
    QTest::newRow("every key") << "[Encoder]\r\nWineCommand=/usr/lib/wine/wine64\r\n"
                                  "WinePrefix=/srv/wine\r\nCallTimeoutSeconds=5\r\n"
                                  "StartTimeoutSeconds=90\r\n"_ba
                               << u"/usr/lib/wine/wine64"_s << u"/srv/wine"_s << 5 << 90;
    QTest::newRow("names in other cases")
        << "[ENCODER]\r\nwinecommand=wine\r\ncalltimeoutseconds=7\r\n"_ba << u"wine"_s << QString()
        << 7 << 60;
    // An empty prefix gives the default one, and timeouts of 0 or below are replaced by 30 and 60.
    QTest::newRow("empty prefix, unusable numbers")
        << "[Encoder]\r\nWinePrefix=\r\nCallTimeoutSeconds=0\r\nStartTimeoutSeconds=-3\r\n"_ba
        << QString() << QString() << 30 << 60;
    QTest::newRow("number that is not one")
        << "[Encoder]\r\nCallTimeoutSeconds=soon\r\n"_ba << QString() << QString() << 30 << 60;
}

void tst_Settings::encoderSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, wineCommand);
    QFETCH(QString, winePrefix);
    QFETCH(int, callTimeout);
    QFETCH(int, startTimeout);

    m_ini->Write(file);
    // Set only around Load, which works out the default prefix from it, and removed at once so
    // later tests see the real environment.
    qputenv("XDG_DATA_HOME", "/data/home");
    const TEncoderSettings settings = TEncoderSettings::Load(TSettingsFiles::OneFile(m_ini->Path));
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(settings.WineCommand, wineCommand);
    // The same place as scripts/wine-prefix.sh makes it.
    QCOMPARE(settings.WinePrefix,
             winePrefix.isEmpty() ? u"/data/home/quorlinstayra-doorlock/wine"_s : winePrefix);
    QCOMPARE(settings.CallTimeoutSeconds, callTimeout);
    QCOMPARE(settings.StartTimeoutSeconds, startTimeout);
    // Reading changes nothing in the file.
    QCOMPARE(m_ini->Read(), file);
}

void tst_Settings::encoderCardChecks_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("maxStayDays");

    // Without an Encoder section both checks are off and a stay may last up to 366 days.
    QTest::newRow("no section") << "[SysOption]\r\nDoorlockPortNo=1\r\n"_ba << false << false
                                << 366;
    QTest::newRow("both on") << "[Encoder]\r\nVerifyAfterWrite=1\r\nRefuseImplausibleTimes=1\r\n"
                                "MaxStayDays=30\r\n"_ba
                             << true << true << 30;
    QTest::newRow("0 is off")
        << "[Encoder]\r\nVerifyAfterWrite=0\r\nRefuseImplausibleTimes=0\r\n"_ba << false << false
        << 366;
    // Only 1 turns a check on: a typo must not change what callers get.
    QTest::newRow("other values are off")
        << "[Encoder]\r\nVerifyAfterWrite=2\r\nRefuseImplausibleTimes=yes\r\n"_ba << false << false
        << 366;
    // MaxStayDays=0 is unusable and falls back to 366, while RefuseImplausibleTimes=1 still turns
    // its check on.
    QTest::newRow("unusable stay lengths keep 366")
        << "[Encoder]\r\nRefuseImplausibleTimes=1\r\nMaxStayDays=0\r\n"_ba << false << true << 366;
    QTest::newRow("stay length that is no number")
        << "[Encoder]\r\nMaxStayDays=a year\r\n"_ba << false << false << 366;
}

void tst_Settings::encoderCardChecks()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, verify);
    QFETCH(bool, refuse);
    QFETCH(int, maxStayDays);

    m_ini->Write(file);
    // Each check is read on its own: one unusable key does not change the others.
    const TEncoderSettings settings = TEncoderSettings::Load(TSettingsFiles::OneFile(m_ini->Path));
    QCOMPARE(settings.VerifyAfterWrite, verify);
    QCOMPARE(settings.RefuseImplausibleTimes, refuse);
    QCOMPARE(settings.MaxStayDays, maxStayDays);
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
