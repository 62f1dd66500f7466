// TPrivateProfile against Windows' own reader: every row's file is read by
// GetPrivateProfileStringA and by ReadString, and the two must agree. On Linux the Windows
// reader runs under Wine (tests/core/wine/profile-oracle.c), all rows in one run, since
// starting Wine takes seconds; the Windows build calls it in this process.

#include "core/PrivateProfile.h"
#include "support/TempIniFile.h"
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "support/ChildProcess.h"
#endif

#include <QDir>
#include <QTest>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// One row of the comparison: the bytes of the row's file and the section and key looked up in it;
// section and key default to Sec and Key, and only a few rows name others.
struct Case
{
    // Used as the QTest row tag in readsAsWindows_data.
    const char* name;
    // Raw file bytes for both readers; non-ASCII text is built with Gbk, so the file holds those
    // encoded bytes rather than QString text.
    QByteArray content;
    QString section = u"Sec"_s;
    QString key = u"Key"_s;
};

// Hand-edited files as hotels have them; most rows read the key Key of the section Sec.
std::vector<Case> Cases()
{
    // GBK bytes of one ideograph, used by the row that names both its section and its key with it.
    const QByteArray zhong = Gbk(u"中"_s);
    const QByteArray bracketTrail = QByteArray::fromHex("815d"); // ']' as a second byte
    // Row order fixes each file's name case<i>.ini and each Windows answer's place in m_windows,
    // so initTestCase, readsAsWindows_data and readsAsWindows all index the same vector.
    return {
        {"plain", "[Sec]\r\nKey=v\r\n"_ba},
        {"names in other case", "[sEC]\r\nkEY=v\r\n"_ba},
        {"comment line before the key", "[Sec]\r\n; note\r\nKey=v\r\n"_ba},
        {"commented-out key", "[Sec]\r\n;Key=v\r\n"_ba},
        {"hash is no comment", "[Sec]\r\n#Key=v\r\nKey=w\r\n"_ba},
        {"comment after the value is part of it", "[Sec]\r\nKey=v ; note\r\n"_ba},
        {"header followed by a comment", "[Sec] ; desk 2\r\nKey=v\r\n"_ba},
        {"header followed by text", "[Sec]x\r\nKey=v\r\n"_ba},
        {"header with two bracket pairs", "[Sec] [Other]\r\nKey=v\r\n"_ba},
        {"name up to the last bracket", "[Sec]x]\r\nKey=v\r\n"_ba, u"Sec]x"_s},
        {"unclosed header is no section", "[Sec\r\nKey=v\r\n"_ba},
        {"unclosed header keeps the section before", "[Sec]\r\n[Other\r\nKey=v\r\n"_ba},
        {"unclosed header line read as a key", "[Sec]\r\n[Other=1\r\n"_ba, u"Sec"_s, u"[Other"_s},
        {"empty header", "[]\r\nKey=v\r\n[Sec]\r\n"_ba},
        {"blank lines and lines of blanks", "\r\n  \r\n[Sec]\r\n\t\r\n\r\nKey=v\r\n"_ba},
        {"tabs everywhere", "\t[Sec]\t\r\n\tKey\t=\tv\t\r\n"_ba},
        {"blanks inside the brackets", "[ Sec\t]\r\nKey=v\r\n"_ba},
        {"blanks around the key name", "[Sec]\r\n  Key  = v\r\n"_ba},
        {"inner blanks of the value kept", "[Sec]\r\nKey= a  b \r\n"_ba},
        {"vertical tab, form feed and ^Z are blanks", "[Sec]\r\nKey=\x0bv\x0c\x1a\r\n"_ba},
        {"^Z at the end of the file", "[Sec]\r\nKey=v\r\n\x1a"_ba},
        {"ideographic blank kept", QByteArray("[Sec]\r\nKey=" + Gbk(u"　v　"_s) + "\r\n")},
        {"double quotes", "[Sec]\r\nKey=\"v\"\r\n"_ba},
        {"single quotes", "[Sec]\r\nKey='v'\r\n"_ba},
        {"blanks inside quotes kept", "[Sec]\r\nKey= \" a b \" \r\n"_ba},
        {"unmatched quotes kept", "[Sec]\r\nKey=\"v'\r\n"_ba},
        {"lone quote", "[Sec]\r\nKey=\"\r\n"_ba},
        {"empty quotes", "[Sec]\r\nKey=\"\"\r\n"_ba},
        {"only the outer pair dropped", "[Sec]\r\nKey=\"\"v\"\"\r\n"_ba},
        {"quote inside", "[Sec]\r\nKey=a \"b\"\r\n"_ba},
        {"value holding '='", "[Sec]\r\nKey=a=b\r\n"_ba},
        {"empty value", "[Sec]\r\nKey=\r\n"_ba},
        {"blank value", "[Sec]\r\nKey= \t \r\n"_ba},
        {"key line without '='", "[Sec]\r\nKey\r\n"_ba},
        {"key line without '=' hides a later line", "[Sec]\r\nKey\r\nKey=v\r\n"_ba},
        {"blanks around a key without '='", "[Sec]\r\n  Key \t\r\nKey=v\r\n"_ba},
        {"line of other text", "[Sec]\r\nnot a key\r\nKey=v\r\n"_ba},
        {"lines with no name", "[Sec]\r\n=x\r\n=y\r\nKey=v\r\n"_ba},
        {"first of two keys wins", "[Sec]\r\nKey=1\r\nKEY=2\r\n"_ba},
        {"first of two sections wins", "[Sec]\r\nKey=1\r\n[sec]\r\nKey=2\r\n"_ba},
        {"key only in the second of two sections", "[Sec]\r\nA=1\r\n[SEC]\r\nKey=2\r\n"_ba},
        {"key of the next section", "[Sec]\r\nA=1\r\n[Other]\r\nKey=2\r\n"_ba},
        {"key before any section", "Key=1\r\n[Sec]\r\nA=1\r\n"_ba},
        {"missing section", "[Other]\r\nKey=1\r\n"_ba},
        {"LF line ends", "[Sec]\nA=1\nKey=v\n"_ba},
        {"CR line ends", "[Sec]\rA=1\rKey=v\r"_ba},
        {"CR CR LF line ends", "[Sec]\r\r\nKey=v\r\r\n"_ba},
        {"no line break at the end", "[Sec]\r\nKey=v"_ba},
        {"empty file", QByteArray()},
        {"NUL ends the value", QByteArray("[Sec]\r\nKey=a\0b\r\n", 15)},
        {"GBK value", QByteArray("[Sec]\r\nKey=" + Gbk(u"中文 €"_s) + "\r\n")},
        {"GBK section and key", QByteArray("[" + zhong + "]\r\n" + zhong + "=v\r\n"), u"中"_s,
         u"中"_s},
        {"']' as the second byte of a character ends no header",
         QByteArray("[Sec]\r\n[X" + bracketTrail + "\r\nKey=v\r\n")},
        {"header of one character with ']' as its second byte",
         QByteArray("[" + bracketTrail + "]\r\nKey=v\r\n"), FromGbk(bracketTrail)},
        {"value of 2048 bytes", QByteArray("[Sec]\r\nKey=" + QByteArray(2048, 'a') + "\r\n")},
    };
}

#ifndef Q_OS_WIN
// Undoes the oracle's escapes: \xHH stands for one byte.
QByteArray Unescape(const QByteArray& line)
{
    // Each \xHH sequence becomes one byte and every other byte is copied; the bound i + 3 < size
    // makes sure both hex digits are present, so a sequence cut off at the end is copied as plain
    // text. For example a\x41b gives a, the byte 0x41 and b: i += 3 plus the loop's ++i steps over
    // all four escape characters.
    QByteArray bytes;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
            bytes += QByteArray::fromHex(line.mid(i + 2, 2));
            i += 3;
        } else {
            bytes += line[i];
        }
    }
    return bytes;
}

QString WindowsPath(const QString& path)
{
    // Gives the path as the program under Wine opens it, on drive Z: with backslashes:
    // /tmp/d/case0.ini becomes Z:\tmp\d\case0.ini. toNativeSeparators keeps '/' on Unix, so the
    // replace does the work there.
    return u"Z:"_s + QDir::toNativeSeparators(path).replace(u'/', u'\\');
}
#endif

} // namespace

class tst_PrivateProfileWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void readsAsWindows_data();
    void readsAsWindows();

private:
    // Holds every case file and the lookup list; QTemporaryDir removes them when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    // Built once when the object is made, so every slot sees the same rows in the same order.
    std::vector<Case> m_cases = Cases();
    // Filled by initTestCase in row order; readsAsWindows picks an entry by the row's index.
    QList<QByteArray> m_windows; // Windows' answer for each case
};

#ifdef Q_OS_WIN

void tst_PrivateProfileWine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The answers are in the ANSI code page, which must be GBK's for the rows to mean anything.
    QCOMPARE(::GetACP(), 936u);
    // Each row gets its own file case<i>.ini; readsAsWindows opens the same name, so both readers
    // see the same bytes.
    for (size_t i = 0; i < m_cases.size(); ++i) {
        const QString file = m_dir.filePath(u"case%1.ini"_s.arg(i));
        Put(file, m_cases[i].content);
        // The buffer size is also the size GetPrivateProfileStringA is given, so the row with a
        // 2048-byte value comes back cut to fit, and ReadString is compared with that cut answer.
        char value[2048];
        ::GetPrivateProfileStringA(Gbk(m_cases[i].section).constData(),
                                   Gbk(m_cases[i].key).constData(), "<default>", value,
                                   sizeof value, Gbk(QDir::toNativeSeparators(file)).constData());
        // Copied up to the terminating NUL; a missing key gives <default>.
        m_windows.append(QByteArray(value));
    }
}

#else

void tst_PrivateProfileWine::initTestCase()
{
    // All three come from the environment that ctest sets; without any of them the whole test is
    // skipped rather than failed.
    const QString wine = qEnvironmentVariable("DOORLOCK_WINE");
    const QString prefix = qEnvironmentVariable("DOORLOCK_WINE_PREFIX");
    const QString oracle = qEnvironmentVariable("DOORLOCK_PROFILE_ORACLE");
    if (wine.isEmpty() || prefix.isEmpty() || oracle.isEmpty())
        QSKIP("needs Wine and the profile oracle (run through ctest)");
    QVERIFY(m_dir.isValid());

    // One line per row: Windows path, section and key in GBK, separated by tabs; the count check
    // below expects one answer per line, in the same order.
    QByteArray lookups;
    for (size_t i = 0; i < m_cases.size(); ++i) {
        const QString file = m_dir.filePath(u"case%1.ini"_s.arg(i));
        Put(file, m_cases[i].content);
        lookups += Gbk(WindowsPath(file)) + '\t' + Gbk(m_cases[i].section) + '\t' +
                   Gbk(m_cases[i].key) + '\n';
    }
    const QString lookupFile = m_dir.filePath(u"lookups.txt"_s);
    Put(lookupFile, lookups);

    // Wine takes its ANSI code page from the locale's name: zh_CN gives 936, GBK. The child
    // inherits this process's environment.
    qputenv("WINEPREFIX", prefix.toLocal8Bit());
    // Keeps Wine's debug output out of the child's streams.
    qputenv("WINEDEBUG", "-all");
    // An empty value after '=' turns these DLLs off, so Wine does not try to set them up during
    // the run.
    qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
    // Points the C library at locale data under the prefix, so zh_CN.UTF-8 can be found there.
    qputenv("LOCPATH", (prefix + u"/locale"_s).toLocal8Bit());
    qputenv("LC_ALL", "zh_CN.UTF-8");
    TChildProcess process;
    process.SetWorkingDirectory(m_dir.path());
    QString error;
    QVERIFY2(process.Start(wine, {oracle, WindowsPath(lookupFile), u"<default>"_s}, error),
             qPrintable(error));
    // Two minutes covers Wine's start-up plus all rows; a hang fails here instead of blocking the
    // run.
    QVERIFY(process.WaitForEnd(120000));
    // On failure the child's error output becomes the message.
    QVERIFY2(process.ExitedNormally() && process.ExitCode() == 0, process.Err().constData());
    const QList<QByteArray> lines = process.Out().split('\n');
    // The output ends with '\n', so splitting gives one empty piece after the last answer: rows +
    // 1 pieces, and the loop below leaves the last one out.
    QCOMPARE(lines.size(), qsizetype(m_cases.size()) + 1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        m_windows.append(Unescape(lines[i]));
}

#endif

void tst_PrivateProfileWine::readsAsWindows_data()
{
    // Rows carry only an index; the case itself stays in m_cases, so its members need no QTest
    // column types.
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < m_cases.size(); ++i)
        QTest::newRow(m_cases[i].name) << int(i);
}

void tst_PrivateProfileWine::readsAsWindows()
{
    QFETCH(int, index);
    const Case& c = m_cases[size_t(index)];

    // Same case<i>.ini and same <default> fallback as the Windows side, so a missing key compares
    // equal on both sides.
    const TPrivateProfile ini(m_dir.filePath(u"case%1.ini"_s.arg(index)));
    const QString ours = ini.ReadString(c.section, c.key, u"<default>"_s);
    // Windows answered in GBK bytes; FromGbk turns them into text comparable with ReadString's
    // result.
    const QString windows = FromGbk(m_windows[index]);
    QCOMPARE(ours, windows);
}

QTEST_GUILESS_MAIN(tst_PrivateProfileWine)
#include "tst_privateprofilewine.moc"
