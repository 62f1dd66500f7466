// The one way the program opens a file of the data folder, on real files: what another desk
// account may leave under a name there is never followed, waited on or read without limit.

#include "core/DataFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(TDataFile::TStatus)

class tst_DataFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void plantedNames_data();
    void plantedNames();
    void readAllKeepsToItsLimit_data();
    void readAllKeepsToItsLimit();
    void exclusiveCreateMeetsAnyName();

private:
    // Puts what the row names under name; false (and the test skipped) where the system has
    // no such thing for a test to make.
    bool Plant(const QString& what, const QString& name);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_outside; // a file outside the folder, which a link leads to
};

void tst_DataFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(u"outside"_s));
    m_outside = m_dir->filePath(u"outside/secret.txt"_s);
    Put(m_outside, "the victim's own file\n");
}

bool tst_DataFile::Plant(const QString& what, const QString& name)
{
    if (what == u"file"_s) {
        Put(name, "a line\n");
        return true;
    }
    if (what == u"folder"_s)
        return QDir().mkdir(name);
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(name);
    if (what == u"link"_s)
        return ::symlink(QFile::encodeName(m_outside).constData(), path.constData()) == 0;
    if (what == u"dangling link"_s)
        return ::symlink(QFile::encodeName(m_outside + u".new"_s).constData(), path.constData()) ==
               0;
    if (what == u"fifo"_s)
        return ::mkfifo(path.constData(), 0600) == 0;
#endif
    return false;
}

void tst_DataFile::plantedNames_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("flags");
    QTest::addColumn<TDataFile::TStatus>("status");

    constexpr int read = TDataFile::Read;
    constexpr int append = TDataFile::Write | TDataFile::Append | TDataFile::Create;
    constexpr int rewrite = TDataFile::Read | TDataFile::Write | TDataFile::Truncate;
    using S = TDataFile::TStatus;
    QTest::newRow("file, read") << u"file"_s << read << S::Open;
    QTest::newRow("file, append") << u"file"_s << append << S::Open;
    QTest::newRow("nothing, read") << u"nothing"_s << read << S::Missing;
    QTest::newRow("nothing, append creates") << u"nothing"_s << append << S::Open;
    QTest::newRow("link, read") << u"link"_s << read << S::Link;
    QTest::newRow("link, append") << u"link"_s << append << S::Link;
    QTest::newRow("link, rewrite") << u"link"_s << rewrite << S::Link;
    QTest::newRow("dangling link, append") << u"dangling link"_s << append << S::Link;
    QTest::newRow("fifo, read") << u"fifo"_s << read << S::NotRegular;
    QTest::newRow("fifo, append") << u"fifo"_s << append << S::NotRegular;
    QTest::newRow("folder, read") << u"folder"_s << read << S::NotRegular;
    QTest::newRow("folder, append") << u"folder"_s << append << S::NotRegular;
}

void tst_DataFile::plantedNames()
{
    QFETCH(QString, what);
    QFETCH(int, flags);
    QFETCH(TDataFile::TStatus, status);

    const QString name = m_dir->filePath(u"Outbox.damaged"_s);
    if (what != u"nothing"_s && !Plant(what, name))
        QSKIP("this system cannot make that here");

    // A FIFO with nobody at its other end would hang a plain open: this one returns at once.
    TDataFile file = TDataFile::Open(name, flags, 0640);
    QCOMPARE(file.Status(), status);
    QCOMPARE(file.IsOpen(), status == TDataFile::TStatus::Open);
    if (file.IsOpen()) {
        QVERIFY(file.Problem().isEmpty());
    } else {
        QVERIFY2(file.Problem().startsWith(name + u": "_s), qPrintable(file.Problem()));
        QCOMPARE(file.Descriptor(), -1);
    }
    // Nothing outside the folder was read, changed or made through the name.
    QCOMPARE(Contents(m_outside), "the victim's own file\n"_ba);
    QVERIFY(!QFile::exists(m_outside + u".new"_s));
}

void tst_DataFile::readAllKeepsToItsLimit_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("read");

    QTest::newRow("empty") << QByteArray() << qint64(16) << true;
    QTest::newRow("at the limit") << QByteArray(16, 'x') << qint64(16) << true;
    QTest::newRow("one byte over") << QByteArray(17, 'x') << qint64(16) << false;
    QTest::newRow("larger than one read") << QByteArray(300000, 'y') << (qint64(1) << 20) << true;
}

void tst_DataFile::readAllKeepsToItsLimit()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, limit);
    QFETCH(bool, read);

    const QString name = m_dir->filePath(u"Option.ini"_s);
    Put(name, content);
    TDataFile::TStatus status = TDataFile::TStatus::Failed;
    QString reason;
    const std::optional<QByteArray> got = TDataFile::ReadAll(name, limit, &status, &reason);
    QCOMPARE(got.has_value(), read);
    if (read) {
        QCOMPARE(*got, content);
        QCOMPARE(status, TDataFile::TStatus::Open);
    } else {
        QCOMPARE(status, TDataFile::TStatus::TooLarge);
        QCOMPARE(reason, u"it is larger than the program reads"_s);
    }
}

void tst_DataFile::exclusiveCreateMeetsAnyName()
{
    // A fresh file under a name of our own: whatever is there already, even a link leading
    // nowhere, stops it, and nothing is made where the link leads.
    constexpr int fresh = TDataFile::Write | TDataFile::Create | TDataFile::Exclusive;
    for (const QString& what : {u"file"_s, u"dangling link"_s, u"folder"_s}) {
        init();
        const QString name = m_dir->filePath(u"Option.ini.saving"_s);
        if (!Plant(what, name))
            continue;
        QCOMPARE(TDataFile::Open(name, fresh).Status(), TDataFile::TStatus::Exists);
        QVERIFY(!QFile::exists(m_outside + u".new"_s));
    }
    const QString name = m_dir->filePath(u"Outbox.rejected"_s);
    TDataFile made = TDataFile::Open(name, fresh, 0600);
    QVERIFY2(made.IsOpen(), qPrintable(made.Problem()));
}

QTEST_GUILESS_MAIN(tst_DataFile)
#include "tst_datafile.moc"
