/*
 * Qt Test suite for TPrivateProfile, which reads and writes a sectioned key=value settings file
 * stored as GBK bytes. Before every test, and before every row of a data-driven test, init()
 * creates a fresh temporary file. Each test writes raw bytes into that file, calls the Read or
 * Write methods, and compares both the returned values and the exact bytes left on disk. Each
 * `_data` method fills named columns with rows, and its test body fetches one row per run. The
 * Unix-only tests check that a save keeps the file's inode, mode and owner, and check recovery
 * through a ".saving" journal that lies beside the file.
 */
#include "core/PrivateProfile.h"
#include "support/ErrorOf.h"
#include "support/TempIniFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <climits>
#include <csignal>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

// Test class; Qt Test calls each private slot in the order declared, running init() first.
class tst_PrivateProfile : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and before every data row, so no test sees bytes left by
    // another.
    void init();

    void readString_data();
    void readString();
    void readMissingFile();
    void readLongValue_data();
    void readLongValue();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();

    void write_data();
    void write();
    void writeCreatesMissingFile();
    void writeIntegerAndBool();
    void gbkRoundTrip();
    void awkwardValuesRoundTrip_data();
    void awkwardValuesRoundTrip();
    void refusedWrites_data();
    void refusedWrites();
#ifdef Q_OS_UNIX
    // File modes; on Windows the data folder's ACL decides.
    void saveKeepsTheFile_data();
    void saveKeepsTheFile();
    void saveInReadOnlyFolder();
    void failedSaveLeavesTheFileAsItWas_data();
    void failedSaveLeavesTheFileAsItWas();
    void interruptedSaveIsUndoneAtStart_data();
    void interruptedSaveIsUndoneAtStart();
    void newFileIsPrivate();
#endif
    void folderInPlaceOfFile();
    void pathUnderMissingFolder();
    void fileIsReadAfreshOnEveryCall();

private:
    // Replaced in every init(); the previous temporary file object is destroyed at that point, so
    // each test owns its own folder and file.
    std::unique_ptr<TTempIniFile> m_ini;
};

void tst_PrivateProfile::init()
{
    m_ini = std::make_unique<TTempIniFile>();
    // Every test below writes into Dir, so a folder that could not be created stops the test here.
    QVERIFY(m_ini->Dir.isValid());
}

void tst_PrivateProfile::readString_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // Every row reads the key Key of the section Sec.
    const QString def = u"<default>"_s;
    // The section and key names here are "Sec" and "Key"; the rows below differ only in how the
    // file spells them.
    QTest::newRow("plain") << "[Sec]\r\nKey=value\r\n"_ba << u"value"_s;
    QTest::newRow("section name in other case") << "[sEC]\r\nKey=v\r\n"_ba << u"v"_s;
    QTest::newRow("key name in other case") << "[Sec]\r\nkEY=v\r\n"_ba << u"v"_s;
    QTest::newRow("blanks around the section line") << " \t[Sec] \t\r\nKey=v\r\n"_ba << u"v"_s;
    QTest::newRow("blanks inside the brackets") << "[ Sec\t]\r\nKey=v\r\n"_ba << u"v"_s;
    QTest::newRow("blanks around the key name") << "[Sec]\r\n \tKey \t=v\r\n"_ba << u"v"_s;
    // Blanks are trimmed first and the value inside is kept as is: " \t a  b \t " gives "a  b".
    QTest::newRow("blanks around the value dropped, inner kept")
        << "[Sec]\r\nKey= \t a  b \t \r\n"_ba << u"a  b"_s;
    // Trimming happens before quote removal, so blanks outside the quotes go and blanks inside
    // stay.
    QTest::newRow("double quotes dropped, blanks inside kept")
        << "[Sec]\r\nKey= \"  a b  \" \r\n"_ba << u"  a b  "_s;
    QTest::newRow("single quotes dropped") << "[Sec]\r\nKey='x'\r\n"_ba << u"x"_s;
    // A pair is dropped only when the first and last characters are the same quote sign.
    QTest::newRow("unmatched quotes kept") << "[Sec]\r\nKey=\"x'\r\n"_ba << u"\"x'"_s;
    QTest::newRow("lone quote kept") << "[Sec]\r\nKey=\"\r\n"_ba << u"\""_s;
    // Only one outer pair is removed: `""x""` loses its first and last quote and gives `"x"`.
    QTest::newRow("only the outer pair dropped") << "[Sec]\r\nKey=\"\"x\"\"\r\n"_ba << u"\"x\""_s;
    QTest::newRow("quotes inside kept") << "[Sec]\r\nKey=a \"b\"\r\n"_ba << u"a \"b\""_s;
    QTest::newRow("value holding '='") << "[Sec]\r\nKey=a=b\r\n"_ba << u"a=b"_s;
    QTest::newRow("LF line ends") << "[Sec]\nKey=v\n"_ba << u"v"_s;
    QTest::newRow("no line break at the end") << "[Sec]\r\nKey=v"_ba << u"v"_s;
    QTest::newRow("GBK value") << QByteArray("[Sec]\r\nKey=" + Gbk(u"中文 €"_s) + "\r\n")
                               << u"中文 €"_s;
    // A key that is present with an empty value returns an empty string, not the default.
    QTest::newRow("empty value is empty, not the default") << "[Sec]\r\nKey=\r\n"_ba << QString();
    QTest::newRow("blank value is empty") << "[Sec]\r\nKey= \t \r\n"_ba << QString();
    QTest::newRow("empty quotes are empty") << "[Sec]\r\nKey=\"\"\r\n"_ba << QString();
    // Names match without regard to case, and the first matching line wins even when a later one
    // differs only in case.
    QTest::newRow("first of two keys wins") << "[Sec]\r\nKey=1\r\nKEY=2\r\n"_ba << u"1"_s;
    QTest::newRow("first of two sections wins")
        << "[Sec]\r\nKey=1\r\n[sec]\r\nKey=2\r\n"_ba << u"1"_s;
    QTest::newRow("missing key") << "[Sec]\r\nOther=1\r\n"_ba << def;
    QTest::newRow("missing section") << "[Other]\r\nKey=1\r\n"_ba << def;
    QTest::newRow("key of the next section") << "[Sec]\r\nA=1\r\n[Other]\r\nKey=2\r\n"_ba << def;
    QTest::newRow("key before any section") << "Key=1\r\n[Sec]\r\nA=1\r\n"_ba << def;
    // A bare "Key" line counts as the key with no value, so the lookup stops there and returns the
    // default.
    QTest::newRow("line without '=' is a key without value") << "[Sec]\r\nKey\r\n"_ba << def;
    QTest::newRow("line without '=' hides a later line of the key")
        << "[Sec]\r\nKey\r\nKey=v\r\n"_ba << def;
    QTest::newRow("commented-out key") << "[Sec]\r\n;Key=v\r\n"_ba << def;
    // A line that starts with '[' but never closes is not a section header, so "Key" belongs to no
    // section.
    QTest::newRow("unclosed bracket is no section") << "[Sec\r\nKey=v\r\n"_ba << def;
    QTest::newRow("text after the bracket ignored") << "[Sec] x\r\nKey=v\r\n"_ba << u"v"_s;
    QTest::newRow("comment after the bracket ignored")
        << "[Sec] ; desk 2\r\nKey=v\r\n"_ba << u"v"_s;
    // A lone CR also ends a line, just as CRLF and LF do.
    QTest::newRow("CR line ends") << "[Sec]\rKey=v\r"_ba << u"v"_s;
    QTest::newRow("empty file") << QByteArray() << def;
}

void tst_PrivateProfile::readString()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    m_ini->Write(content);
    const TPrivateProfile ini(m_ini->Path);
    const QString value = ini.ReadString(u"Sec"_s, u"Key"_s, u"<default>"_s);
    QCOMPARE(value, expected);
    // QCOMPARE treats null and empty QStrings as equal, so this line checks that ReadString never
    // returns a null string, even for empty values.
    QCOMPARE(value.isNull(), false);
    // Reading must leave the file byte for byte as it was.
    QCOMPARE(m_ini->Read(), content);
}

void tst_PrivateProfile::readMissingFile()
{
    const TPrivateProfile ini(m_ini->Path);
    QCOMPARE(ini.ReadString(u"Sec"_s, u"Key"_s, u"d"_s), u"d"_s);
    QCOMPARE(ini.ReadInteger(u"Sec"_s, u"Key"_s, 7), 7);
    QCOMPARE(ini.ReadBool(u"Sec"_s, u"Key"_s, true), true);
    // Reading a file that does not exist returns the defaults and does not create the file.
    QVERIFY(!QFile::exists(m_ini->Path));
}

void tst_PrivateProfile::readLongValue_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("expected");

    // Values are cut at 2047 bytes; these lengths sit just below, at, and above that limit.
    const QByteArray a2045(2045, 'a');
    const QByteArray a2046(2046, 'a');
    const QByteArray a2047(2047, 'a');
    // A GBK Chinese character takes two bytes, so the cut has to fall between characters, never
    // inside one.
    const QByteArray zhong = Gbk(u"中"_s);
    QByteArray zhong1023;
    for (int i = 0; i < 1023; ++i)
        zhong1023 += zhong;

    QTest::newRow("2047 bytes kept") << a2047 << a2047;
    QTest::newRow("2048 bytes cut to 2047") << QByteArray(a2047 + 'b') << a2047;
    // Trimming comes before the cut: "  " + 2047 + "b  " trims to 2048 bytes, which are then cut
    // to 2047.
    QTest::newRow("blanks dropped before the cut") << QByteArray("  " + a2047 + "b  ") << a2047;
    QTest::newRow("quotes dropped before the cut") << QByteArray('"' + a2047 + '"') << a2047;
    // 2045 + 2 = 2047 bytes, so the whole character fits.
    QTest::newRow("double-byte character ending at the limit kept")
        << QByteArray(a2045 + zhong) << QByteArray(a2045 + zhong);
    // 2046 + 2 = 2048 bytes would split the character, so it is dropped whole and 2046 bytes
    // remain.
    QTest::newRow("double-byte character across the limit dropped")
        << QByteArray(a2046 + zhong + "xyz") << a2046;
    // 1023 characters make 2046 bytes; the next character would end at byte 2048, so the value
    // stops at 2046.
    QTest::newRow("double-byte characters only")
        << QByteArray(zhong1023 + zhong + zhong) << zhong1023;
    // One ASCII byte shifts the pairs: 1 + 2046 = 2047 bytes, and the next character crosses the
    // limit.
    QTest::newRow("odd start, double-byte characters")
        << QByteArray('a' + zhong1023 + zhong) << QByteArray('a' + zhong1023);
}

void tst_PrivateProfile::readLongValue()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, expected);

    m_ini->Write("[Sec]\r\nKey=" + raw + "\r\nNext=1\r\n");
    const TPrivateProfile ini(m_ini->Path);
    const QString value = ini.ReadString(u"Sec"_s, u"Key"_s, QString());
    QCOMPARE(Gbk(value), expected);
    // A character cut in half would decode as U+FFFD; this checks that the cut never leaves one.
    QVERIFY(!value.contains(QChar::ReplacementCharacter));
    // The long line must not spill into the next one, so the following key still reads as 1.
    QCOMPARE(ini.ReadInteger(u"Sec"_s, u"Next"_s, 0), 1);
}

void tst_PrivateProfile::readInteger_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("expected");

    // Rows that must be rejected expect this default, which no valid row returns.
    const int def = 4242;
    QTest::newRow("decimal") << "30"_ba << 30;
    QTest::newRow("zero") << "0"_ba << 0;
    QTest::newRow("leading zeros") << "007"_ba << 7;
    // Hexadecimal is marked by 0x, 0X, $, x or X, and the hex digits may be in either case.
    QTest::newRow("0x prefix") << "0x1E"_ba << 30;
    QTest::newRow("0X prefix, lower-case digits") << "0X1e"_ba << 30;
    QTest::newRow("$ prefix") << "$1E"_ba << 30;
    QTest::newRow("x prefix") << "x1E"_ba << 30;
    QTest::newRow("X prefix") << "X1e"_ba << 30;
    // Quotes come off after trimming, so a blank inside quotes survives to the parser. A leading
    // blank is accepted there, while the next two rows show a trailing one is not.
    QTest::newRow("leading blank inside quotes") << "\" 12\""_ba << 12;
    QTest::newRow("trailing blank trimmed") << "12 "_ba << 12;
    QTest::newRow("trailing blank inside quotes") << "\"12 \""_ba << def;
    QTest::newRow("plus sign") << "+5"_ba << 5;
    QTest::newRow("minus sign") << "-15"_ba << -15;
    // The sign comes before the hex prefix; the next row shows that "0x" works there too.
    QTest::newRow("minus sign, hexadecimal") << "-$1E"_ba << -30;
    QTest::newRow("minus sign, 0x inside") << "-0x1E"_ba << -30;
    QTest::newRow("largest") << "2147483647"_ba << INT_MAX;
    // Decimal values must fit in a signed 32-bit int; one past either end gives the default.
    QTest::newRow("one over the largest") << "2147483648"_ba << def;
    QTest::newRow("smallest") << "-2147483648"_ba << INT_MIN;
    QTest::newRow("one under the smallest") << "-2147483649"_ba << def;
    QTest::newRow("far too large") << "99999999999999999999"_ba << def;
    // Hex text is taken as a 32-bit pattern, so $FFFFFFFF is -1, and $80000000 is INT_MIN.
    QTest::newRow("$FFFFFFFF is -1") << "$FFFFFFFF"_ba << -1;
    QTest::newRow("$7FFFFFFF") << "$7FFFFFFF"_ba << INT_MAX;
    QTest::newRow("$80000000") << "$80000000"_ba << INT_MIN;
    // The sign applies after the pattern is read: -($FFFFFFFF) = -(-1) = 1.
    QTest::newRow("sign applied to the pattern") << "-$FFFFFFFF"_ba << 1;
    // A ninth significant hex digit overflows the 32 bits, but leading zeros do not count, as the
    // next row shows.
    QTest::newRow("nine hexadecimal digits") << "$100000000"_ba << def;
    QTest::newRow("leading zeros are not significant") << "$000000001"_ba << 1;
    QTest::newRow("word") << "abc"_ba << def;
    QTest::newRow("empty") << ""_ba << def;
    // The whole value must be a number; a trailing letter or any other text makes the read fail.
    QTest::newRow("digit then letter") << "1e"_ba << def;
    QTest::newRow("inner blank") << "1 2"_ba << def;
    QTest::newRow("fraction") << "1.5"_ba << def;
    QTest::newRow("prefix only, $") << "$"_ba << def;
    QTest::newRow("prefix only, 0x") << "0x"_ba << def;
    QTest::newRow("prefix only, x") << "x"_ba << def;
    QTest::newRow("sign only") << "-"_ba << def;
    QTest::newRow("two signs") << "--5"_ba << def;
    QTest::newRow("sign after the prefix") << "$-1"_ba << def;
    QTest::newRow("non-hex digit") << "$1G"_ba << def;
    // Only ASCII digits count, so full-width digits in GBK give the default.
    QTest::newRow("full-width digits") << Gbk(u"１２"_s) << def;
}

void tst_PrivateProfile::readInteger()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, expected);

    m_ini->Write("[Sec]\r\nKey=" + raw + "\r\n");
    const TPrivateProfile ini(m_ini->Path);
    QCOMPARE(ini.ReadInteger(u"Sec"_s, u"Key"_s, 4242), expected);
}

void tst_PrivateProfile::readBool_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");

    // Any integer that ReadInteger accepts decides the result: nonzero is true and zero is false.
    QTest::newRow("1") << "1"_ba << false << true;
    QTest::newRow("2") << "2"_ba << false << true;
    QTest::newRow("-1") << "-1"_ba << false << true;
    QTest::newRow("$1") << "$1"_ba << false << true;
    QTest::newRow("0") << "0"_ba << true << false;
    QTest::newRow("0x0") << "0x0"_ba << true << false;
    // Words such as true or yes are not integers, so the caller's default is returned unchanged.
    QTest::newRow("true, default false") << "true"_ba << false << false;
    QTest::newRow("true, default true") << "true"_ba << true << true;
    QTest::newRow("yes, default false") << "yes"_ba << false << false;
    QTest::newRow("empty, default true") << ""_ba << true << true;
}

void tst_PrivateProfile::readBool()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);

    m_ini->Write("[Sec]\r\nKey=" + raw + "\r\n");
    const TPrivateProfile ini(m_ini->Path);
    QCOMPARE(ini.ReadBool(u"Sec"_s, u"Key"_s, defaultValue), expected);
}

void tst_PrivateProfile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("after");

    // Every write below stores the value "new".
    QTest::newRow("key replaced in place, every other line kept byte for byte")
        << "; front desk\r\n"
           "[Other]\n"
           "Password=keep\n"
           "\r\n"
           "[sysoption] \r\n"
           "  PASSWORD  =  old value  \r\n"
           "Unknown line\n"
           "[Database]\r\n"
           "Driver=QSQLITE"_ba
        << u"SysOption"_s << u"Password"_s
        << "; front desk\r\n"
           "[Other]\n"
           "Password=keep\n"
           "\r\n"
           "[sysoption] \r\n"
           "Password=new\r\n"
           "Unknown line\n"
           "[Database]\r\n"
           "Driver=QSQLITE"_ba;
    // Only the first matching line, found without regard to case, is rewritten; it takes the
    // caller's spelling "Z", and the later duplicate stays.
    QTest::newRow("first of two keys replaced")
        << "[A]\r\nz=1\r\nZ=2\r\n"_ba << u"A"_s << u"Z"_s << "[A]\r\nZ=new\r\nZ=2\r\n"_ba;
    // Every line the writer produces ends in CRLF, even when it replaces an unterminated last
    // line.
    QTest::newRow("last line replaced gets a line break")
        << "[A]\nz=1"_ba << u"A"_s << u"z"_s << "[A]\nz=new\r\n"_ba;
    // A new key goes right after the section's last key line, ahead of trailing comments and blank
    // lines.
    QTest::newRow("missing key after the last key, before comments and blank lines")
        << "[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n"_ba << u"A"_s << u"z"_s
        << "[A]\r\nx=1\r\nz=new\r\n; note\r\n\r\n[B]\r\ny=2\r\n"_ba;
    // In a section without keys, the new line goes directly under the header, which is found
    // without regard to case.
    QTest::newRow("missing key in a section without keys")
        << "[A]\r\n; none\r\n[B]\r\n"_ba << u"a"_s << u"z"_s
        << "[A]\r\nz=new\r\n; none\r\n[B]\r\n"_ba;
    // When the file does not end in a line break, CRLF is added before the new line; the next rows
    // show the same for a bare header and for a trailing lone CR.
    QTest::newRow("missing key after a last line without break")
        << "[A]\r\nx=1"_ba << u"A"_s << u"z"_s << "[A]\r\nx=1\r\nz=new\r\n"_ba;
    QTest::newRow("missing key after a section line without break")
        << "[A]"_ba << u"A"_s << u"z"_s << "[A]\r\nz=new\r\n"_ba;
    QTest::newRow("missing key after a last line ending in CR")
        << "[A]\r\nx=1\r"_ba << u"A"_s << u"z"_s << "[A]\r\nx=1\r\nz=new\r\n"_ba;
    // Existing LF endings are kept while the inserted line uses CRLF.
    QTest::newRow("missing key in an LF file")
        << "[A]\nx=1\n[B]\n"_ba << u"A"_s << u"z"_s << "[A]\nx=1\nz=new\r\n[B]\n"_ba;
    // Section lookup stops at the first header that matches without regard to case, so "[a]"
    // further down is not touched.
    QTest::newRow("missing key goes to the first of two sections")
        << "[A]\r\nx=1\r\n[B]\r\n[a]\r\nz=9\r\n"_ba << u"A"_s << u"z"_s
        << "[A]\r\nx=1\r\nz=new\r\n[B]\r\n[a]\r\nz=9\r\n"_ba;
    // Lines above the first header belong to no section and are never matched.
    QTest::newRow("key before any section does not count")
        << "z=0\r\n[A]\r\n"_ba << u"A"_s << u"z"_s << "z=0\r\n[A]\r\nz=new\r\n"_ba;
    // A missing section is appended at the end of the file as a header plus the key line.
    QTest::newRow("missing section at the end")
        << "[A]\r\nx=1\r\n\r\n"_ba << u"B"_s << u"z"_s << "[A]\r\nx=1\r\n\r\n[B]\r\nz=new\r\n"_ba;
    QTest::newRow("missing section after a last line without break")
        << "[A]\r\nx=1"_ba << u"B"_s << u"z"_s << "[A]\r\nx=1\r\n[B]\r\nz=new\r\n"_ba;
    QTest::newRow("empty file") << QByteArray() << u"B"_s << u"z"_s << "[B]\r\nz=new\r\n"_ba;
}

void tst_PrivateProfile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QByteArray, after);

    m_ini->Write(before);
    TPrivateProfile ini(m_ini->Path);
    ini.WriteString(section, key, u"new"_s);
    QCOMPARE(m_ini->Read(), after);
    // The same object reads the new value back, so the write is visible at once.
    QCOMPARE(ini.ReadString(section, key, QString()), u"new"_s);
}

void tst_PrivateProfile::writeCreatesMissingFile()
{
    TPrivateProfile ini(m_ini->Path);
    ini.WriteString(u"SysOption"_s, u"Password"_s, u"tervix"_s);
    // A missing file is created holding just the section header and the key line.
    QCOMPARE(m_ini->Read(), "[SysOption]\r\nPassword=tervix\r\n"_ba);
    // Nothing is left beside it.
    QCOMPARE(QDir(m_ini->Dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{u"Option.ini"_s});
}

void tst_PrivateProfile::writeIntegerAndBool()
{
    TPrivateProfile ini(m_ini->Path);
    // Integers are written in decimal and bools as 1 or 0; new keys are appended in call order
    // under the one section.
    ini.WriteInteger(u"S"_s, u"Neg"_s, -15);
    ini.WriteInteger(u"S"_s, u"Min"_s, INT_MIN);
    ini.WriteInteger(u"S"_s, u"Max"_s, INT_MAX);
    ini.WriteBool(u"S"_s, u"On"_s, true);
    ini.WriteBool(u"S"_s, u"Off"_s, false);
    QCOMPARE(m_ini->Read(),
             "[S]\r\nNeg=-15\r\nMin=-2147483648\r\nMax=2147483647\r\nOn=1\r\nOff=0\r\n"_ba);
    QCOMPARE(ini.ReadInteger(u"S"_s, u"Neg"_s, 0), -15);
    QCOMPARE(ini.ReadInteger(u"S"_s, u"Min"_s, 0), INT_MIN);
    QCOMPARE(ini.ReadInteger(u"S"_s, u"Max"_s, 0), INT_MAX);
    QCOMPARE(ini.ReadBool(u"S"_s, u"On"_s, false), true);
    QCOMPARE(ini.ReadBool(u"S"_s, u"Off"_s, true), false);
}

void tst_PrivateProfile::gbkRoundTrip()
{
    const QString value = u"中文密码€"_s;
    TPrivateProfile ini(m_ini->Path);
    ini.WriteString(u"SysOption"_s, u"Password"_s, value);
    // The file must hold the value as GBK bytes exactly, compared byte for byte with the expected
    // sequence.
    QCOMPARE(m_ini->Read(), QByteArray("[SysOption]\r\nPassword=" +
                                       QByteArray::fromHex("d6d0cec4c3dcc2eb80") + "\r\n"));
    QCOMPARE(ini.ReadString(u"SysOption"_s, u"Password"_s, QString()), value);
}

void tst_PrivateProfile::awkwardValuesRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");

    // A value is written bare unless reading it back would change it; inner quotes, a lone quote
    // and '=' signs survive a bare write.
    QTest::newRow("plain value written as it is") << u"a \"b\" c"_s << "K=a \"b\" c"_ba;
    QTest::newRow("empty") << QString() << "K="_ba;
    QTest::newRow("equals signs") << u"=x=y"_s << "K==x=y"_ba;
    QTest::newRow("lone quote") << u"\""_s << "K=\""_ba;
    // Leading or trailing blanks would be trimmed on read, so the writer wraps the value in double
    // quotes.
    QTest::newRow("leading blank") << u" lead"_s << "K=\" lead\""_ba;
    QTest::newRow("trailing blank") << u"trail "_s << "K=\"trail \""_ba;
    QTest::newRow("tabs at both ends") << u"\tboth\t"_s << "K=\"\tboth\t\""_ba;
    QTest::newRow("blanks only") << u"   "_s << "K=\"   \""_ba;
    // An outer pair of quotes would be stripped on read, so one more pair is added; the reader
    // removes only that outer pair.
    QTest::newRow("enclosed in double quotes") << u"\"quoted\""_s << "K=\"\"quoted\"\""_ba;
    QTest::newRow("enclosed in single quotes") << u"'single'"_s << "K=\"'single'\""_ba;
    QTest::newRow("Chinese with a trailing blank")
        << u"中 "_s << QByteArray("K=\"" + Gbk(u"中 "_s) + "\"");
    QTest::newRow("2047 bytes") << QString(2047, u'a') << QByteArray("K=" + QByteArray(2047, 'a'));
    // 1 blank + 2046 letters = 2047 bytes, plus 2 quotes = 2049 on disk. It still reads back whole
    // because the quotes are dropped before the 2047-byte cut.
    QTest::newRow("2047 bytes with a leading blank")
        << QString(u' ' + QString(2046, u'a')) << QByteArray("K=\" " + QByteArray(2046, 'a') + '"');
}

void tst_PrivateProfile::awkwardValuesRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, line);

    TPrivateProfile ini(m_ini->Path);
    ini.WriteString(u"S"_s, u"K"_s, value);
    QCOMPARE(m_ini->Read(), QByteArray("[S]\r\n" + line + "\r\n"));
    QCOMPARE(ini.ReadString(u"S"_s, u"K"_s, u"<default>"_s), value);
}

void tst_PrivateProfile::refusedWrites_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The message keeps %1 as a placeholder; refusedWrites fills it with the file path.
    QTest::addColumn<QString>("message"); // %1 is the file

    // Refused because they would not read back: the message says so, not "Unable to write".
    const QString value = u"The value of K cannot be stored in %1: "_s
                          u"it would not read back as written (%2)"_s;
    const QString name = u"The %2 cannot be stored in %1: "_s
                         u"it would not read back as written (not a usable name)"_s;
    // The two-argument arg() puts "%1" back in place of %1 and puts the reason in %2, so the path
    // can be inserted later.
    const QString lineBreak = value.arg(u"%1"_s, u"it holds a line break"_s);
    QTest::newRow("line feed in the value") << u"S"_s << u"K"_s << u"a\nb=1"_s << lineBreak;
    QTest::newRow("carriage return in the value") << u"S"_s << u"K"_s << u"a\rb"_s << lineBreak;
    QTest::newRow("NUL in the value")
        << u"S"_s << u"K"_s << u"a\0b"_s << value.arg(u"%1"_s, u"it holds a NUL character"_s);
    QTest::newRow("character outside GBK")
        << u"S"_s << u"K"_s << u"pw😀"_s
        << value.arg(u"%1"_s, u"it holds a character that GBK lacks"_s);
    const QString tooLong = value.arg(u"%1"_s, u"it is longer than 2047 bytes in GBK"_s);
    // Both values are 2048 bytes: 2048 ASCII letters, or 1024 Chinese characters at two GBK bytes
    // each.
    QTest::newRow("value over 2047 bytes") << u"S"_s << u"K"_s << QString(2048, u'a') << tooLong;
    QTest::newRow("value over 2047 bytes in GBK")
        << u"S"_s << u"K"_s << QString(1024, u'中') << tooLong;
    QTest::newRow("empty key") << u"S"_s << QString() << u"v"_s
                               << name.arg(u"%1"_s, u"key name \"\""_s);
    QTest::newRow("key with '='") << u"S"_s << u"K=1"_s << u"v"_s
                                  << name.arg(u"%1"_s, u"key name \"K=1\""_s);
    QTest::newRow("key with blanks at its end")
        << u"S"_s << u"K "_s << u"v"_s << name.arg(u"%1"_s, u"key name \"K \""_s);
    // Written as is, "[K=v]" would read back as a section header, so such a key name is refused.
    QTest::newRow("key opening with '['")
        << u"S"_s << u"[K"_s << u"v]"_s << name.arg(u"%1"_s, u"key name \"[K\""_s);
    QTest::newRow("key with a line break")
        << u"S"_s << u"K\nL"_s << u"v"_s << name.arg(u"%1"_s, u"key name \"K\nL\""_s);
    QTest::newRow("empty section")
        << QString() << u"K"_s << u"v"_s << name.arg(u"%1"_s, u"section name \"\""_s);
    QTest::newRow("section with ']'")
        << u"S]x"_s << u"K"_s << u"v"_s << name.arg(u"%1"_s, u"section name \"S]x\""_s);
    // A line break in the name would start a new "[T" line in the file.
    QTest::newRow("section with a line break")
        << u"S\r\n[T"_s << u"K"_s << u"v"_s << name.arg(u"%1"_s, u"section name \"S\r\n[T\""_s);
    // Blanks at the start of a name are trimmed on read, so the name would no longer match.
    QTest::newRow("section with blanks at its start")
        << u" S"_s << u"K"_s << u"v"_s << name.arg(u"%1"_s, u"section name \" S\""_s);
}

void tst_PrivateProfile::refusedWrites()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, message);

    const QByteArray before = "[S]\r\nK=old\r\n"_ba;
    m_ini->Write(before);
    TPrivateProfile ini(m_ini->Path);
    // ErrorOf captures the message the refused write raises, and the file must keep its previous
    // bytes.
    QCOMPARE(ErrorOf([&] { ini.WriteString(section, key, value); }), message.arg(m_ini->Path));
    QCOMPARE(m_ini->Read(), before);
}

#ifdef Q_OS_UNIX
namespace {

// On failure it only warns and returns a zero-filled struct, so the comparisons that follow still
// run and report the mismatch.
struct stat StatOf(const QString& path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        qWarning("cannot stat %s", qPrintable(path));
    return st;
}

} // namespace

void tst_PrivateProfile::saveKeepsTheFile_data()
{
    QTest::addColumn<int>("mode");
    // Handing the file to another owner needs root; without root, those rows are skipped.
    QTest::addColumn<bool>("otherOwner"); // needs root to hand the file over

    QTest::newRow("0644") << 0644 << false;
    QTest::newRow("0640, another user's file") << 0640 << true;
    QTest::newRow("0666, another user's file") << 0666 << true;
}

void tst_PrivateProfile::saveKeepsTheFile()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);

    m_ini->Write("[S]\r\nK=old\r\n[T]\r\nX=1\r\n");
    const QByteArray name = QFile::encodeName(m_ini->Path);
    QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    if (otherOwner) {
        if (::geteuid() != 0)
            QSKIP("only root can hand the file to another user");
        // Gives the file a user and group other than the test's, so the test can show that the
        // save keeps them.
        QCOMPARE(::chown(name.constData(), 4321, 8765), 0);
    }
    const struct stat before = StatOf(m_ini->Path);

    // A save made by another user (root here) keeps the file as the front desk needs it.
    TPrivateProfile ini(m_ini->Path);
    // The value grows, then another section gains a key, then the value shrinks, so the file must
    // be cut to its new, shorter length.
    ini.WriteString(u"S"_s, u"K"_s, u"a longer new value"_s);
    ini.WriteString(u"T"_s, u"Y"_s, u"2"_s);
    ini.WriteString(u"S"_s, u"K"_s, u"s"_s);
    QCOMPARE(m_ini->Read(), "[S]\r\nK=s\r\n[T]\r\nX=1\r\nY=2\r\n"_ba);

    const struct stat after = StatOf(m_ini->Path);
    // The same inode shows the file was rewritten in place rather than replaced by a new file,
    // which is why mode and owner stay as they were.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(QDir(m_ini->Dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{u"Option.ini"_s});
}

void tst_PrivateProfile::saveInReadOnlyFolder()
{
    m_ini->Write("[S]\r\nK=old\r\n");
    const QByteArray folder = QFile::encodeName(m_ini->Dir.path());
    // With the folder read-only, nothing new can be created beside the file, yet the save must
    // still succeed by writing in place.
    QCOMPARE(::chmod(folder.constData(), 0555), 0);
    // Restores write permission on the folder when the test ends, whether it passes or fails.
    const auto restore = qScopeGuard([&] { ::chmod(folder.constData(), 0700); });

    TPrivateProfile ini(m_ini->Path);
    QCOMPARE(ErrorOf([&] { ini.WriteString(u"S"_s, u"K"_s, u"new"_s); }), QString());
    QCOMPARE(m_ini->Read(), "[S]\r\nK=new\r\n"_ba);
    QCOMPARE(QDir(m_ini->Dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{u"Option.ini"_s});
}

void tst_PrivateProfile::failedSaveLeavesTheFileAsItWas_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("with its journal") << true;
    // As in a folder where no journal can be made: the file is written in place alone.
    QTest::newRow("the journal's name taken by a folder") << false;
}

void tst_PrivateProfile::failedSaveLeavesTheFileAsItWas()
{
    QFETCH(bool, journal);
#ifdef Q_OS_WIN
    Q_UNUSED(journal);
    QSKIP("a full disk is made with a file size limit, which Windows lacks");
#else
    // A disk that fills while the file grows: the process may write no byte beyond the file's
    // present size, so the longer port is cut off where the disk would have ended.
    const QByteArray before = "[SysOption]\r\nDoorlockPortNo=8886\r\n";
    m_ini->Write(before);
    QStringList left = {u"Option.ini"_s};
    if (!journal) {
        // A folder under the journal's name keeps the journal from being created, so the save goes
        // ahead without one.
        QVERIFY(QDir(m_ini->Dir.path()).mkdir(u"Option.ini.saving"_s));
        left << u"Option.ini.saving"_s;
    }
    struct rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the test
    // process.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = old;
    // The limit equals the current size; "18887" is one byte longer than "8886", so the rewrite
    // must fail at its last byte.
    full.rlim_cur = rlim_t(before.size());
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
    const QString error = ErrorOf([&] {
        TPrivateProfile(m_ini->Path).WriteString(u"SysOption"_s, u"DoorlockPortNo"_s, u"18887"_s);
    });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);

    // A failed save reports "Unable to write", the file keeps its old bytes, and only the expected
    // entries remain in the folder.
    QCOMPARE(error, u"Unable to write to "_s + m_ini->Path);
    QCOMPARE(m_ini->Read(), before);
    QCOMPARE(QDir(m_ini->Dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), left);
#endif
}

void tst_PrivateProfile::interruptedSaveIsUndoneAtStart_data()
{
    QTest::addColumn<QString>("journal"); // what lies beside the file
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("logged"); // what the line starts with; null: nothing

    const QByteArray old = "[SysOption]\r\nDoorlockPortNo=18887\r\n";
    // Without a journal nothing is logged, and the cut-short file is left as it is.
    QTest::newRow("none") << QString() << "[SysOption]\r\nDoorlockPortNo=188"_ba << QString();
    QTest::newRow("the old content")
        << u"file"_s << old << u"%1 was restored as it was before a save"_s;
    // A symbolic link at the journal's name is not followed: the file stays cut short and the log
    // line says so.
    QTest::newRow("a link someone left there")
        << u"link"_s << "[SysOption]\r\nDoorlockPortNo=188"_ba << u"%1.saving was not used"_s;
}

void tst_PrivateProfile::interruptedSaveIsUndoneAtStart()
{
    QFETCH(QString, journal);
    QFETCH(QByteArray, expected);
    QFETCH(QString, logged);

    // The program died while it wrote the file in place: the port is cut short.
    m_ini->Write("[SysOption]\r\nDoorlockPortNo=188");
    const QString journalPath = m_ini->Path + u".saving"_s;
    const QString elsewhere = m_ini->Dir.filePath(u"elsewhere.txt"_s);
    if (journal == u"file"_s) {
        Put(journalPath, "[SysOption]\r\nDoorlockPortNo=18887\r\n");
    } else if (journal == u"link"_s) {
#ifdef Q_OS_WIN
        QSKIP("a Windows symbolic link needs a privilege the tests do not have");
#endif
        Put(elsewhere, "[SysOption]\r\nDoorlockPortNo=1\r\n");
        QVERIFY(QFile::link(elsewhere, journalPath));
    }

    // Returns a line for the log, or a null string when there was nothing to do.
    const QString line = TPrivateProfile(m_ini->Path).RestoreInterruptedSave();
    if (logged.isNull())
        QVERIFY2(line.isNull(), qPrintable(line));
    else
        QVERIFY2(line.startsWith(logged.arg(m_ini->Path)), qPrintable(line));
    QCOMPARE(m_ini->Read(), expected);
    // exists() follows links, so isSymLink() is also checked to be sure a dangling link was
    // removed.
    QVERIFY(!QFileInfo::exists(journalPath) && !QFileInfo(journalPath).isSymLink());
    if (journal == u"link"_s)
        QCOMPARE(Contents(elsewhere), "[SysOption]\r\nDoorlockPortNo=1\r\n"_ba);
}

void tst_PrivateProfile::newFileIsPrivate()
{
    // It holds the administrator password: no access for others under the usual umask.
    const mode_t oldMask = ::umask(022);
    // Puts back the process umask when the test ends, since the umask is shared by all later
    // tests.
    const auto restore = qScopeGuard([&] { ::umask(oldMask); });
    TPrivateProfile ini(m_ini->Path);
    ini.WriteString(u"SysOption"_s, u"Password"_s, u"tervix"_s);
    QCOMPARE(StatOf(m_ini->Path).st_mode & 07777, mode_t(0600));

    // In a folder shared by a group (the installed program's, setgid), every desk account of
    // the group must read the settings, or it would run on the defaults; others still not.
    QVERIFY(QFile::remove(m_ini->Path));
    const QByteArray folder = QFile::encodeName(m_ini->Dir.path());
    // 02770 is a setgid group folder; with umask 002, the new file must be readable and writable
    // by the group (0660), with nothing for others.
    QCOMPARE(::chmod(folder.constData(), 02770), 0);
    ::umask(002);
    ini.WriteString(u"SysOption"_s, u"Password"_s, u"tervix"_s);
    QCOMPARE(StatOf(m_ini->Path).st_mode & 07777, mode_t(0660));
}
#endif

void tst_PrivateProfile::folderInPlaceOfFile()
{
    // A directory sits where the file should be: reads give the default, each of the three writes
    // reports "Unable to write", and the directory is left in place.
    QVERIFY(QDir().mkdir(m_ini->Path));
    TPrivateProfile ini(m_ini->Path);
    QCOMPARE(ini.ReadString(u"S"_s, u"K"_s, u"d"_s), u"d"_s);
    QCOMPARE(ErrorOf([&] { ini.WriteString(u"S"_s, u"K"_s, u"v"_s); }),
             u"Unable to write to "_s + m_ini->Path);
    QCOMPARE(ErrorOf([&] { ini.WriteInteger(u"S"_s, u"K"_s, 1); }),
             u"Unable to write to "_s + m_ini->Path);
    QCOMPARE(ErrorOf([&] { ini.WriteBool(u"S"_s, u"K"_s, true); }),
             u"Unable to write to "_s + m_ini->Path);
    QVERIFY(QFileInfo(m_ini->Path).isDir());
}

void tst_PrivateProfile::pathUnderMissingFolder()
{
    const QString path = m_ini->Dir.filePath(u"missing/Option.ini"_s);
    TPrivateProfile ini(path);
    QCOMPARE(ini.ReadInteger(u"S"_s, u"K"_s, 5), 5);
    QCOMPARE(ErrorOf([&] { ini.WriteString(u"S"_s, u"K"_s, u"v"_s); }),
             u"Unable to write to "_s + path);
    // A write never creates missing parent folders; it only reports the failure.
    QVERIFY(!QFileInfo::exists(m_ini->Dir.filePath(u"missing"_s)));
}

void tst_PrivateProfile::fileIsReadAfreshOnEveryCall()
{
    TPrivateProfile ini(m_ini->Path);
    // The file is read again on every call, so a file created after the object was made is seen at
    // once.
    QCOMPARE(ini.ReadString(u"S"_s, u"K"_s, u"d"_s), u"d"_s);
    m_ini->Write("[S]\r\nK=1\r\n");
    QCOMPARE(ini.ReadString(u"S"_s, u"K"_s, u"d"_s), u"1"_s);

    // A line added by hand between two writes survives the second one.
    ini.WriteString(u"S"_s, u"A"_s, u"2"_s);
    // Simulates a manual edit made between two writes by appending a section after the first
    // write.
    m_ini->Write(m_ini->Read() + "[Hand]\r\nEdit=3\r\n");
    ini.WriteString(u"S"_s, u"B"_s, u"4"_s);
    // B is added after A in section S, and the section appended by hand is kept.
    QCOMPARE(m_ini->Read(), "[S]\r\nK=1\r\nA=2\r\nB=4\r\n[Hand]\r\nEdit=3\r\n"_ba);
}

// Provides main() with a QCoreApplication and runs every private slot of the class.
QTEST_GUILESS_MAIN(tst_PrivateProfile)
#include "tst_privateprofile.moc"
