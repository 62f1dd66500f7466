// The outbox file on its own: what survives a torn or damaged file, and that every field of a
// write comes back exactly as it went in.

#include "records/RecordOutbox.h"
#include "support/Exact.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

TStoreWrite Record(qint64 seq)
{
    TStoreWrite write;
    write.Kind = TStoreWrite::TKind::IssueRecord;
    write.Key = u"key-"_s + QString::number(seq);
    write.Seq = seq;
    write.RoomNo = u"东楼0808"_s;
    write.LastCheckInTime = std::nextafter(45356.58472222222, 1e9);
    write.RegisterId = u"R'1\t\"x\""_s;
    write.CardNo = u"2024030712000101"_s;
    write.CardType = -7;
    write.CheckInTime = 1.0 / 3.0;
    write.CheckOutTime = -693593.5;
    write.IsCopy = true;
    write.GuestName = u"王\U0001F600\r\n𠀀"_s;
    write.OpratingTime = 2958465.999988426;
    return write;
}

TStoreWrite Room(qint64 seq, TDateTime time, TStoreWrite::TKind kind = TStoreWrite::TKind::RoomTime)
{
    TStoreWrite write;
    write.Kind = kind;
    write.Key = u"room-"_s + QString::number(seq);
    write.Seq = seq;
    write.RoomNo = u"0101"_s;
    write.LastCheckInTime = time;
    return write;
}

bool AppendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

#ifdef Q_OS_UNIX
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
#endif

} // namespace

class tst_RecordOutbox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyFieldComesBack();
    void damagedFile_data();
    void damagedFile();
    void pendingRoomTime();
    void dropKeepsOnlyWhatIsNotStored();
    void unwritableFileKeepsItemsInMemory();
    void setAsideItemLeavesTheOutbox();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();

private:
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};

void tst_RecordOutbox::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(u"Outbox.dat"_s);
}

void tst_RecordOutbox::everyFieldComesBack()
{
    QString error;
    {
        TRecordOutbox outbox(m_path);
        QVERIFY2(outbox.Append(Record(1), error), qPrintable(error));
        QVERIFY2(outbox.Append(Room(2, 45356.5), error), qPrintable(error));
    }
    TRecordOutbox again(m_path);
    QCOMPARE(again.Load(error), 0);
    QCOMPARE(error, QString());
    const QList<TStoreWrite> items = again.Pending();
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0] == Record(1));
    QCOMPARE(Exact(items[0].LastCheckInTime), Exact(Record(1).LastCheckInTime));
    QVERIFY(items[1] == Room(2, 45356.5));
    // One line per write, whatever the texts hold.
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 2);
}

void tst_RecordOutbox::damagedFile_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<int>("leftOut");

    const QByteArray line = TRecordOutbox::Line(Record(9));
    QTest::newRow("torn tail") << line.left(line.size() / 2) << 1;
    QTest::newRow("line end missing") << line.chopped(1) << 1;
    QByteArray flipped = line;
    flipped[20] = flipped[20] == 'a' ? 'b' : 'a';
    QTest::newRow("a byte changed") << flipped + line.left(5) << 2;
    QTest::newRow("checksum of another line")
        << line.left(9) + TRecordOutbox::Line(Record(8)).mid(9) << 1;
    QTest::newRow("not a line of ours") << QByteArray("hello\n") << 1;
}

void tst_RecordOutbox::damagedFile()
{
    QFETCH(QByteArray, damage);
    QFETCH(int, leftOut);
    QString error;
    {
        TRecordOutbox outbox(m_path);
        QVERIFY(outbox.Append(Record(1), error));
    }
    QVERIFY(AppendBytes(m_path, damage));

    TRecordOutbox outbox(m_path);
    QCOMPARE(outbox.Load(error), leftOut);
    QCOMPARE(error, QString());
    QCOMPARE(outbox.Size(), 1);
    // What was left out is kept whole beside the outbox, each piece on a line of its own.
    QFile damaged(QFileInfo(m_path).path() + u"/Outbox.damaged"_s);
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    QCOMPARE(damaged.readAll(), damage.endsWith('\n') ? damage : damage + '\n');
    // Writes after the damage start on a line of their own and are read back.
    QVERIFY(outbox.Append(Record(2), error));
    TRecordOutbox again(m_path);
    QCOMPARE(again.Load(error), leftOut - (damage.endsWith('\n') ? 0 : 1));
    const QList<TStoreWrite> items = again.Pending();
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0] == Record(1));
    QVERIFY(items[1] == Record(2));
}

void tst_RecordOutbox::pendingRoomTime()
{
    TRecordOutbox outbox(m_path);
    QString error;
    QVERIFY(!outbox.PendingRoomTime(u"0101"_s));
    QVERIFY(outbox.Append(Room(3, 30.0, TStoreWrite::TKind::NewRoom), error));
    QCOMPARE(Exact(*outbox.PendingRoomTime(u"0101"_s)), Exact(30.0));
    // Added out of order: the sequence decides, and a set time beats a new room's.
    QVERIFY(outbox.Append(Room(2, 20.0), error));
    QVERIFY(outbox.Append(Room(1, 10.0), error));
    QVERIFY(outbox.Append(Record(4), error));
    QCOMPARE(Exact(*outbox.PendingRoomTime(u"0101"_s)), Exact(20.0));
    QVERIFY(!outbox.PendingRoomTime(u"0102"_s));
    QCOMPARE(outbox.Pending().first().Seq, 1);
    QCOMPARE(outbox.LastSeq(), 4);
}

void tst_RecordOutbox::dropKeepsOnlyWhatIsNotStored()
{
    TRecordOutbox outbox(m_path);
    QString error;
    for (qint64 seq = 1; seq <= 5; ++seq)
        QVERIFY(outbox.Append(Record(seq), error));
    // Stored up to the third; the sixth came while they were replayed.
    QVERIFY(outbox.Append(Record(6), error));
    QVERIFY2(outbox.Drop(3, error), qPrintable(error));
    QCOMPARE(outbox.Size(), 3);
    TRecordOutbox again(m_path);
    QCOMPARE(again.Load(error), 0);
    const QList<TStoreWrite> items = again.Pending();
    QCOMPARE(items.size(), 3);
    QVERIFY(items[0] == Record(4));
    QVERIFY(items[2] == Record(6));

    QVERIFY(outbox.Drop(6, error));
    QVERIFY(outbox.IsEmpty());
    QCOMPARE(QFileInfo(m_path).size(), 0);
}

void tst_RecordOutbox::unwritableFileKeepsItemsInMemory()
{
    // A folder has the file's name.
    QVERIFY(QDir().mkdir(m_path));
    TRecordOutbox outbox(m_path);
    QString error;
    QVERIFY(!outbox.Append(Record(1), error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(outbox.Size(), 1);
    QVERIFY(outbox.Pending().value(0) == Record(1));
    QVERIFY(outbox.Drop(1, error));
    QVERIFY(!outbox.Append(Record(2), error));

    // Once the file can be written, the next append puts the held item there too.
    QVERIFY(QDir().rmdir(m_path));
    QVERIFY(outbox.Append(Record(3), error));
    TRecordOutbox again(m_path);
    QCOMPARE(again.Load(error), 0);
    const QList<TStoreWrite> items = again.Pending();
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0] == Record(2));
    QVERIFY(items[1] == Record(3));
}

void tst_RecordOutbox::setAsideItemLeavesTheOutbox()
{
    TRecordOutbox outbox(m_path);
    QString error;
    for (qint64 seq = 1; seq <= 3; ++seq)
        QVERIFY(outbox.Append(Record(seq), error));
    QVERIFY2(outbox.SetAside(Record(2), error), qPrintable(error));
    QCOMPARE(outbox.Size(), 2);

    QFile side(QFileInfo(m_path).path() + u"/Outbox.rejected"_s);
    QVERIFY(side.open(QIODevice::ReadOnly));
    QCOMPARE(side.readAll(), TRecordOutbox::Line(Record(2)));
    // Guest data: nobody outside the group reads either file, the rewritten outbox included.
    // Windows has no file modes: the data folder's access list decides there.
#ifndef Q_OS_WIN
    for (const QString& path : {side.fileName(), m_path})
        QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
#endif
    TRecordOutbox again(m_path);
    QCOMPARE(again.Load(error), 0);
    const QList<TStoreWrite> items = again.Pending();
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0] == Record(1));
    QVERIFY(items[1] == Record(3));
}

void tst_RecordOutbox::plantedLinksAreNotFollowed_data()
{
    QTest::addColumn<QString>("name");

    // Another desk's program reads the outbox and writes its side files: a member of the
    // folder's group must not make it copy or change a file of that account's.
    QTest::newRow("outbox") << u"Outbox.dat"_s;
    QTest::newRow("damaged lines") << u"Outbox.damaged"_s;
    QTest::newRow("set aside") << u"Outbox.rejected"_s;
}

void tst_RecordOutbox::plantedLinksAreNotFollowed()
{
    QFETCH(QString, name);
#ifdef Q_OS_UNIX
    QTemporaryDir home;
    const QString victim = home.filePath(u".bashrc"_s);
    const QByteArray own = "the victim's own lines\n";
    QVERIFY(AppendBytes(victim, own));
    const QString planted = m_dir->filePath(name);
    QVERIFY(QFile::link(victim, planted));
    if (name != u"Outbox.dat"_s) {
        // A line the victim's shell would run, were it appended there.
        QVERIFY(AppendBytes(m_path, "touch /tmp/owned\n"_ba + TRecordOutbox::Line(Record(1))));
    }

    TRecordOutbox outbox(m_path);
    QString error;
    outbox.Load(error);
    if (name == u"Outbox.dat"_s) {
        QVERIFY2(error.contains(u"link"_s), qPrintable(error));
        QVERIFY(!QFile::exists(m_dir->filePath(u"Outbox.damaged"_s)));
    } else {
        QCOMPARE(outbox.Size(), 1);
        if (name == u"Outbox.damaged"_s)
            QVERIFY2(error.contains(u"link"_s), qPrintable(error));
        else
            QVERIFY(!outbox.SetAside(Record(1), error));
    }
    QCOMPARE(FileBytes(victim), own);
    QVERIFY(QFileInfo(planted).isSymLink());
#else
    Q_UNUSED(name);
    QSKIP("Windows links need a privilege the tests do not have");
#endif
}

QTEST_GUILESS_MAIN(tst_RecordOutbox)
#include "tst_recordoutbox.moc"
