// The real program while its record store or its outbox fails: every card answered 200 ends
// up stored, or kept whole in a file beside the outbox that the operator can see.

#include "ProgramInstance.h"
#include "records/RecordOutbox.h"
#include "support/ClientDbRows.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <future>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// Another program holds Client.db with an exclusive transaction for a while, from a thread of
// its own (a QtSql connection belongs to the thread that opened it).
class TDatabaseHolder
{
public:
    TDatabaseHolder(const QString& dbPath, int holdMs)
    {
        std::promise<bool> taken;
        std::future<bool> isTaken = taken.get_future();
        m_thread = std::thread([dbPath, holdMs, taken = std::move(taken)]() mutable {
            const QString name = u"holder"_s;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
                db.setDatabaseName(dbPath);
                QSqlQuery query(db);
                const bool held = db.open() && query.exec(u"BEGIN EXCLUSIVE"_s);
                taken.set_value(held);
                if (held) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                    query.exec(u"ROLLBACK"_s);
                }
                query = QSqlQuery();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        m_held = isTaken.get();
    }
    ~TDatabaseHolder() { m_thread.join(); }
    TDatabaseHolder(const TDatabaseHolder&) = delete;
    TDatabaseHolder& operator=(const TDatabaseHolder&) = delete;

    bool Held() const { return m_held; }

private:
    std::thread m_thread;
    bool m_held = false;
};

QStringList StoredGuests(const TProgramInstance& program)
{
    QStringList guests;
    for (const QVariantList& row :
         ClientDbRows(program.FilePath(u"Client.db"_s),
                      u"select GuestName from T_IssueCardRecord order by rowid"_s))
        guests << row.value(0).toString();
    return guests;
}

// The guests of the writes kept in a file beside the outbox.
QStringList GuestsIn(const TProgramInstance& program, const QString& file)
{
    QStringList guests;
    for (const QByteArray& line : program.ReadFile(file).split('\n')) {
        if (const auto item = TRecordOutbox::Parse(QByteArray(line + '\n')))
            guests << item->GuestName;
    }
    return guests;
}

} // namespace

class tst_ProgramFaults : public QObject
{
    Q_OBJECT

private slots:
    void answeredCardsAreStoredOrKept_data();
    void answeredCardsAreStoredOrKept();
};

void tst_ProgramFaults::answeredCardsAreStoredOrKept_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("guests");   // one IssueCard each, in this order
    QTest::addColumn<QStringList>("stored");   // the records in Client.db afterwards
    QTest::addColumn<QStringList>("setAside"); // the writes in Outbox.rejected
    QTest::addColumn<QString>("logged");       // a log entry that says what happened

    QTest::newRow("outbox is a folder, store held 4.5 s")
        << u"outbox folder"_s << QStringList{u"张三"_s} << QStringList{u"张三"_s} << QStringList()
        << u" held in memory: "_s;
    QTest::newRow("store refuses one guest")
        << u"refusing trigger"_s << QStringList{u"甲"_s, u"Refused"_s, u"乙"_s}
        << QStringList{u"甲"_s, u"乙"_s} << QStringList{u"Refused"_s} << u" set aside in "_s;
}

void tst_ProgramFaults::answeredCardsAreStoredOrKept()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, guests);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, setAside);
    QFETCH(QString, logged);

    TProgramInstance program;
    program.WriteOptions(
        u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"_s);
    const QString db = program.FilePath(u"Client.db"_s);
    if (fault == u"outbox folder"_s)
        QVERIFY(QDir(program.Dir()).mkdir(u"Outbox.dat"_s));
    if (fault == u"refusing trigger"_s) {
        QVERIFY(ClientDbRows(db, u"create trigger refuse_guest before insert on "
                                 u"T_IssueCardRecord when new.GuestName='Refused' begin "
                                 u"select raise(abort,'refused'); end"_s)
                    .isEmpty());
        QVERIFY(ClientDbRows(db, u"select name from sqlite_master where name='refuse_guest'"_s)
                    .size() == 1);
    }
    QVERIFY(program.Start());

    std::optional<TDatabaseHolder> holder;
    if (fault == u"outbox folder"_s) {
        holder.emplace(db, 4500);
        QVERIFY(holder->Held());
    }
    for (int i = 0; i < guests.size(); ++i) {
        TIssueRequest request(u"05"_s + QString::number(i + 1).rightJustified(2, u'0'));
        request.GuestName = guests[i];
        QVERIFY2(program.Request(request.Bytes()).Succeeded(), qPrintable(guests[i]));
    }
    holder.reset();

    QTRY_COMPARE_WITH_TIMEOUT(StoredGuests(program), stored, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(GuestsIn(program, u"Outbox.rejected"_s), setAside, 30000);
    if (fault != u"outbox folder"_s)
        QTRY_COMPARE_WITH_TIMEOUT(GuestsIn(program, u"Outbox.dat"_s), QStringList(), 30000);
    QVERIFY2(!LogEntries(program.Log()).filter(logged).isEmpty(), qPrintable(program.Log()));
    QCOMPARE(program.Terminate(), 0);
}

QTEST_GUILESS_MAIN(tst_ProgramFaults)
#include "tst_programfaults.moc"
