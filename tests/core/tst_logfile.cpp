// The operation log with real files in a fresh directory per test.

#include "core/DateTime.h"
#include "core/LogFile.h"
#include "support/FixedClock.h"
#include "support/LogEntries.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using namespace Qt::Literals::StringLiterals;

// Every test works in a fresh QTemporaryDir that is also the process's current directory, so files
// left by one test never reach the next; the Unix-only tests also change process-wide settings
// (file-size limit, SIGXFSZ handler, umask) and restore them with scope guards.
class tst_LogFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileNameFromDay_data();
    void fileNameFromDay();
    void constructionCreatesNothing();
    void entryIsStampTextCrLfInGbk();
    void createdWhenMissingThenAppended();
    void laterRunOfTheSameDayAppends();
    void runPastMidnightKeepsItsFile();
    void textWithLineBreaksHasOneStamp();
    void stampFollowsEveryChangeOfTheTime_data();
    void stampFollowsEveryChangeOfTheTime();
    void deletedFileIsCreatedAnew();
    void unwritableLogLosesEntriesSilently_data();
    void unwritableLogLosesEntriesSilently();
#ifdef Q_OS_UNIX
    // A file-size limit and file modes have no Windows counterpart here.
    void entryCutShortByAFullDiskIsUndone();
#endif
    void concurrentWritersKeepEntriesWholeAndInOrder();
#ifdef Q_OS_UNIX
    void modeOfTheFile_data();
    void modeOfTheFile();
    void linkAtTheLogsNameIsNotFollowed_data();
    void linkAtTheLogsNameIsNotFollowed();
#endif

private:
    // Valid only between init and cleanup, since m_dir is null outside them.
    QString path(const QString& name) const
    {
        return m_dir->filePath(name);
    }

    // Created in init and reset in cleanup, which removes the directory together with every log
    // written into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

void tst_LogFile::init()
{
    // Saved so cleanup can put the process back where it was before this test.
    m_oldDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

// The old directory is made current again before the temporary one is reset, so the folder being
// removed is no longer the working directory.
void tst_LogFile::cleanup()
{
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void tst_LogFile::fileNameFromDay_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("name");

    // Each row expects yyyyMMdd plus an upper-case .LOG, e.g. 5 March 2024 gives 20240305.LOG; the
    // rows cover a year's end and a leap day.
    QTest::newRow("ordinary day") << QDate(2024, 3, 5) << u"20240305.LOG"_s;
    QTest::newRow("end of year") << QDate(2023, 12, 31) << u"20231231.LOG"_s;
    QTest::newRow("leap day") << QDate(2024, 2, 29) << u"20240229.LOG"_s;
}

void tst_LogFile::fileNameFromDay()
{
    QFETCH(QDate, day);
    QFETCH(QString, name);

    // The program directory carries its trailing slash, and the expected path is a plain
    // concatenation with the day's name.
    const QString programDir = m_dir->path() + u'/';
    QCOMPARE(TLogFile::PathFor(programDir, day), programDir + name);
    const TLogFile log(TLogFile::PathFor(programDir, day));
    QCOMPARE(log.FilePath(), programDir + name);
}

// No file may appear until the first WriteLog; the later tests that check existence rely on this.
void tst_LogFile::constructionCreatesNothing()
{
    {
        TLogFile log(path(u"20240305.LOG"_s));
    }
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void tst_LogFile::entryIsStampTextCrLfInGbk()
{
    const TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 9));
    TLogFile log(path(u"20240305.LOG"_s), clock);
    // The fixed clock makes the stamp known; the expected text is the entry in GBK, with an ASCII
    // comma, colon and digits passing through unchanged.
    log.WriteLog(u"发卡成功,卡号为:2024030514070101"_s);

    // Byte for byte: stamp, blank, GBK text, CR LF; no byte order mark.
    const QByteArray expected = "2024-03-05 14:07:09 "
                                "\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6,\xBF\xA8\xBA\xC5\xCE\xAA:"
                                "2024030514070101\r\n"_ba;
    QCOMPARE(Contents(log.FilePath()), expected);
}

void tst_LogFile::createdWhenMissingThenAppended()
{
    // Not const, because Set moves it later in the test.
    TFixedClock clock(DateTime::EncodeDateTime(2024, 1, 2, 3, 4, 5));
    TLogFile log(path(u"20240102.LOG"_s), clock);
    QVERIFY(!QFile::exists(log.FilePath()));

    log.WriteLog(u"one"_s);
    QCOMPARE(Contents(log.FilePath()), "2024-01-02 03:04:05 one\r\n"_ba);

    // Only the stamp follows the clock; an empty text still gives the stamp, one blank and CR LF,
    // as the third expected line shows.
    clock.Set(DateTime::EncodeDateTime(2024, 1, 2, 23, 59, 59));
    log.WriteLog(u"two"_s);
    log.WriteLog(QString());
    QCOMPARE(Contents(log.FilePath()), "2024-01-02 03:04:05 one\r\n"
                                       "2024-01-02 23:59:59 two\r\n"
                                       "2024-01-02 23:59:59 \r\n"_ba);
}

// A second TLogFile on the same path appends instead of truncating, so a restarted program keeps
// the day's earlier entries.
void tst_LogFile::laterRunOfTheSameDayAppends()
{
    const TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 8, 0, 0));
    const QString file = path(u"20240305.LOG"_s);
    {
        TLogFile firstRun(file, clock);
        firstRun.WriteLog(u"first run"_s);
    }
    {
        TLogFile secondRun(file, clock);
        secondRun.WriteLog(u"second run"_s);
    }
    QCOMPARE(Contents(file), "2024-03-05 08:00:00 first run\r\n"
                             "2024-03-05 08:00:00 second run\r\n"_ba);
}

void tst_LogFile::runPastMidnightKeepsItsFile()
{
    TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 23, 59, 59));
    // The file is fixed at construction from 5 March; after the clock passes midnight, entries
    // carry 6 March stamps but still go to 20240305.LOG, and no second file appears.
    TLogFile log(TLogFile::PathFor(m_dir->path() + u'/', QDate(2024, 3, 5)), clock);
    log.WriteLog(u"before"_s);
    clock.Set(DateTime::EncodeDateTime(2024, 3, 6, 0, 0, 1));
    log.WriteLog(u"after"_s);

    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{u"20240305.LOG"_s});
    QCOMPARE(Contents(log.FilePath()), "2024-03-05 23:59:59 before\r\n"
                                       "2024-03-06 00:00:01 after\r\n"_ba);
}

void tst_LogFile::stampFollowsEveryChangeOfTheTime_data()
{
    QTest::addColumn<TDateTime>("later");
    QTest::addColumn<QByteArray>("stamp");
    // From 2024-03-05 14:07:09.100; each row changes one field of the stamp, or none.
    QTest::newRow("same second") << DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 9, 900)
                                 << "2024-03-05 14:07:09"_ba;
    QTest::newRow("second") << DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 10)
                            << "2024-03-05 14:07:10"_ba;
    QTest::newRow("minute") << DateTime::EncodeDateTime(2024, 3, 5, 14, 8, 9)
                            << "2024-03-05 14:08:09"_ba;
    QTest::newRow("hour") << DateTime::EncodeDateTime(2024, 3, 5, 15, 7, 9)
                          << "2024-03-05 15:07:09"_ba;
    QTest::newRow("day") << DateTime::EncodeDateTime(2024, 3, 6, 14, 7, 9)
                         << "2024-03-06 14:07:09"_ba;
    QTest::newRow("month") << DateTime::EncodeDateTime(2024, 4, 5, 14, 7, 9)
                           << "2024-04-05 14:07:09"_ba;
    QTest::newRow("year") << DateTime::EncodeDateTime(2025, 3, 5, 14, 7, 9)
                          << "2025-03-05 14:07:09"_ba;
    // A clock that goes back one second is written as it is; stamps are not held monotonic.
    QTest::newRow("back in time") << DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 8)
                                  << "2024-03-05 14:07:08"_ba;
}

void tst_LogFile::stampFollowsEveryChangeOfTheTime()
{
    QFETCH(TDateTime, later);
    QFETCH(QByteArray, stamp);
    // Starts at 100 ms so that the "same second" row can move within the second.
    TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 9, 100));
    TLogFile log(path(u"20240305.LOG"_s), clock);
    log.WriteLog(u"first"_s);
    clock.Set(later);
    log.WriteLog(u"second"_s);
    QCOMPARE(Contents(log.FilePath()), "2024-03-05 14:07:09 first\r\n"_ba + stamp + " second\r\n");

    // A time separator fixed later is used from the next entry on.
    const TFormatSettings saved = DateTime::ProcessFormats();
    // The formats are process-wide; without the guard a failed check would leave dots in every
    // later test's stamps.
    const auto restore = qScopeGuard([&saved] { DateTime::FixProcessFormats(saved); });
    TFormatSettings dotted = saved;
    dotted.TimeSeparator = u'.';
    DateTime::FixProcessFormats(dotted);
    log.WriteLog(u"third"_s);
    // The third entry is written at the same time as the second; only the colons change, and the
    // date's dashes stay, showing that only the time separator was replaced.
    const QByteArray dottedStamp = QByteArray(stamp).replace(':', '.');
    QVERIFY(Contents(log.FilePath()).endsWith(QByteArray(dottedStamp + " third\r\n")));
}

void tst_LogFile::textWithLineBreaksHasOneStamp()
{
    const TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 9));
    TLogFile log(path(u"20240305.LOG"_s), clock);
    // Breaks inside the text are kept as given, with no stamp after them; the whole entry gets one
    // leading stamp and one closing CR LF, so the last line ends "</Door>\r\n".
    log.WriteLog(u"收到消息: \r\n<Door type=\"IssueCard\">\r\n</Door>"_s);

    const QByteArray expected = "2024-03-05 14:07:09 \xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2: \r\n"
                                "<Door type=\"IssueCard\">\r\n"
                                "</Door>\r\n"_ba;
    QCOMPARE(Contents(log.FilePath()), expected);
}

void tst_LogFile::deletedFileIsCreatedAnew()
{
    const TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 9));
    TLogFile log(path(u"20240305.LOG"_s), clock);
    log.WriteLog(u"old"_s);
    // Once the file is removed, the next entry must recreate it holding only itself, so writes
    // cannot go on through an open handle to the removed file.
    QVERIFY(QFile::remove(log.FilePath()));

    log.WriteLog(u"new"_s);
    QCOMPARE(Contents(log.FilePath()), "2024-03-05 14:07:09 new\r\n"_ba);
}

#ifdef Q_OS_UNIX
// A file-size limit stops a write part way through just as a full disk does.
void tst_LogFile::entryCutShortByAFullDiskIsUndone()
{
    const TFixedClock clock(DateTime::EncodeDateTime(2024, 1, 2, 3, 4, 5));
    TLogFile log(path(u"20240102.LOG"_s), clock);
    log.WriteLog(u"one"_s);
    const qint64 before = QFileInfo(log.FilePath()).size();

    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const rlimit original = limit;
    // Ignoring SIGXFSZ turns an over-limit write into a failing call instead of killing the test
    // process; the guard restores both limit and handler even if a check fails first.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, oldHandler);
    });
    // The first entry "2024-01-02 03:04:05 one\r\n" is 25 bytes, so the limit is 35 and only the
    // first ten bytes of the next entry can land.
    limit.rlim_cur = static_cast<rlim_t>(before + 10); // room for ten bytes of the next entry
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    log.WriteLog(u"two, which does not fit"_s);
    // The partial bytes are gone and the file is back to exactly its earlier size.
    QCOMPARE(QFileInfo(log.FilePath()).size(), before);

    ::setrlimit(RLIMIT_FSIZE, &original);
    // With the limit lifted, the next entry starts straight after "one\r\n", with no leftover
    // fragment between them.
    log.WriteLog(u"three"_s);
    QCOMPARE(Contents(log.FilePath()), "2024-01-02 03:04:05 one\r\n"
                                       "2024-01-02 03:04:05 three\r\n"_ba);
}
#endif

void tst_LogFile::unwritableLogLosesEntriesSilently_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("folderInPlace");

    // Two ways to make the path unusable as a file: a directory under its name, or a missing
    // parent directory.
    QTest::newRow("folder in place of the file") << u"20240305.LOG"_s << true;
    QTest::newRow("program folder missing") << u"gone/20240305.LOG"_s << false;
}

void tst_LogFile::unwritableLogLosesEntriesSilently()
{
    QFETCH(QString, file);
    QFETCH(bool, folderInPlace);

    const TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 9));
    TLogFile log(path(file), clock);
    // The obstacle is made after construction, so the failure happens in WriteLog, which must
    // return without throwing or creating the file.
    if (folderInPlace)
        QVERIFY(QDir(m_dir->path()).mkdir(file));

    log.WriteLog(u"lost"_s);
    QCOMPARE(QFileInfo(path(file)).isFile(), false);

    // The next entry tries again from scratch.
    if (folderInPlace)
        QVERIFY(QDir(m_dir->path()).rmdir(file));
    else
        QVERIFY(QDir(m_dir->path()).mkdir(u"gone"_s));
    // Only "kept" is expected: a lost entry is not held back and written later.
    log.WriteLog(u"kept"_s);
    QCOMPARE(Contents(path(file)), "2024-03-05 14:07:09 kept\r\n"_ba);
}

void tst_LogFile::concurrentWritersKeepEntriesWholeAndInOrder()
{
    // 8 threads × 150 entries × 2 lines each gives the 2400 lines checked below.
    constexpr int Threads = 8;
    constexpr int Entries = 150;
    TLogFile log(path(u"20240305.LOG"_s)); // the wall clock: stamps must still never go back

    // Long entries with a line break inside make a torn or interleaved write visible.
    const QString padding(300, u'房');
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([&log, &padding, t] {
            for (int i = 0; i < Entries; ++i)
                log.WriteLog(u"T%1 E%2 %3\r\nend T%1 E%2"_s.arg(t).arg(i).arg(padding));
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    const QString text = LogText(log.FilePath());
    QVERIFY(text.endsWith(u"\r\n"_s));
    // The final CR LF is chopped before splitting, so the split leaves no empty last element.
    const QStringList lines = text.chopped(2).split(u"\r\n"_s);
    QCOMPARE(lines.size(), Threads * Entries * 2);

    // Group 1 is the stamp, 2 the thread, 3 the entry number, 4 the padding; a head line with text
    // from another entry mixed in fails the match.
    static const QRegularExpression first(
        u"^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) T(\\d+) E(\\d+) (房+)$"_s);
    // operator[] starts each thread's counter at 0, so a thread's first entry must be E0.
    std::map<int, int> nextOfThread;
    QString previousStamp;
    // Lines come in pairs: a stamped head, then its "end" line.
    for (qsizetype n = 0; n < lines.size(); n += 2) {
        const QRegularExpressionMatch match = first.match(lines[n]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[n].left(80)));
        const QString stamp = match.captured(1);
        const int thread = match.captured(2).toInt();
        const int entry = match.captured(3).toInt();
        QCOMPARE(match.capturedLength(4), padding.size());
        QCOMPARE(lines[n + 1], u"end T%1 E%2"_s.arg(thread).arg(entry));
        // Each writer's entries arrive in its own order, none lost or doubled.
        QCOMPARE(entry, nextOfThread[thread]++);
        // The file's order is the order of the stamps (text order is time order here).
        QVERIFY2(stamp >= previousStamp, qPrintable(stamp + u" after "_s + previousStamp));
        previousStamp = stamp;
    }
    // All eight threads appear, and each counter stopped at 150.
    QCOMPARE(int(nextOfThread.size()), Threads);
    for (const auto& [thread, next] : nextOfThread)
        QCOMPARE(next, Entries);
}

#ifdef Q_OS_UNIX
void tst_LogFile::modeOfTheFile_data()
{
    QTest::addColumn<int>("existingMode"); // 0: the log creates the file
    QTest::addColumn<bool>("groupFolder"); // setgid, as the installed program's folder
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");

    // The rows fit 0660 narrowed by the umask: mask 022 gives 0640, mask 002 keeps 0660.
    QTest::newRow("created: no access for others") << 0 << false << 022 << 0640;
    // An existing 0664 file keeps 0664, so the log does not change the mode of a file it only
    // opens.
    QTest::newRow("existing file keeps its mode") << 0664 << false << 022 << 0664;
    // Every desk account of the group writes the same log; others still may not read it.
    QTest::newRow("created in a group's folder") << 0 << true << 002 << 0660;
}

void tst_LogFile::modeOfTheFile()
{
    QFETCH(int, existingMode);
    QFETCH(bool, groupFolder);
    QFETCH(int, mask);
    QFETCH(int, expected);

    if (groupFolder)
        QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 02770), 0);
    // umask is process-wide, so the guard restores it even when a check fails.
    const mode_t oldMask = ::umask(mode_t(mask));
    const auto restore = qScopeGuard([&] { ::umask(oldMask); });
    const QString file = path(u"20240305.LOG"_s);
    const QByteArray name = QFile::encodeName(file);
    // A non-zero mode means the file is made empty beforehand and given that mode, so the log
    // opens it rather than creating it.
    if (existingMode != 0) {
        Put(file, QByteArray());
        QCOMPARE(::chmod(name.constData(), mode_t(existingMode)), 0);
    }
    TLogFile log(file);
    log.WriteLog(u"entry"_s);
    struct stat st
    {};
    QCOMPARE(::stat(name.constData(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    QCOMPARE(int(st.st_mode & 07777), expected);
}

// Whoever may write the data folder could plant a link under the day's log name, and the
// program would write guest data wherever it points, or create a file there.
void tst_LogFile::linkAtTheLogsNameIsNotFollowed_data()
{
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("link to a file") << true;
    // In this row the link dangles; the log must not create the target through it.
    QTest::newRow("link to nothing yet") << false;
}

void tst_LogFile::linkAtTheLogsNameIsNotFollowed()
{
    QFETCH(bool, targetExists);

    const QString target = path(u"elsewhere.txt"_s);
    if (targetExists)
        Put(target, "someone else's\n"_ba);
    const QString file = path(u"20240305.LOG"_s);
    // On Unix QFile::link makes a symbolic link.
    QVERIFY(QFile::link(target, file));

    const TFixedClock clock(DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 9));
    TLogFile log(file, clock);
    // Said once, not for every entry lost while the link stands.
    const QRegularExpression refusal(u"20240305\\.LOG.*link"_s);
    // ignoreMessage allows exactly one matching warning; failOnWarning fails the test on any
    // further one, so the second lost entry must stay silent.
    QTest::failOnWarning(refusal);
    QTest::ignoreMessage(QtWarningMsg, refusal);
    log.WriteLog(u"卡号为:2024030514070101"_s);
    log.WriteLog(u"second"_s);

    // The link is left in place, and the target keeps its old contents or is still absent.
    QVERIFY(QFileInfo(file).isSymLink());
    if (targetExists)
        QCOMPARE(Contents(target), "someone else's\n"_ba);
    else
        QVERIFY(!QFileInfo::exists(target));

    // Once the link is gone the log is written again, and a new link is reported again.
    QVERIFY(QFile::remove(file));
    // With the link gone, the log creates a regular file and writes normally.
    log.WriteLog(u"kept"_s);
    QCOMPARE(Contents(file), "2024-03-05 14:07:09 kept\r\n"_ba);
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link(target, file));
    // After the successful write, a new link is reported once more, so one more matching warning
    // is expected.
    QTest::ignoreMessage(QtWarningMsg, refusal);
    log.WriteLog(u"lost again"_s);
}
#endif

QTEST_GUILESS_MAIN(tst_LogFile)
#include "tst_logfile.moc"
