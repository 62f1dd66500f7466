// The real program while its record store or its outbox fails: every card answered 200 ends
// up stored, or kept whole in a file beside the outbox that the operator can see.

#include "ProgramInstance.h"
#include "ProgramScenario.h"
#include "RecordTestSupport.h"
#include "ScratchDatabase.h"
#include "records/RecordOutbox.h"
#include "support/ClientDbRows.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"
#include "support/PausedProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <future>
#include <optional>
#include <thread>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace ProgramScenario;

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
    void storeFaultDuringRequests_data();
    void storeFaultDuringRequests();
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

// The store fails while requests come: Client.db removed during a load and a backup put back,
// held by another program with BEGIN EXCLUSIVE, or the PostgreSQL server stopped with SIGSTOP.
// Every request is answered meanwhile; what the store did not take waits in the outbox and is
// stored once it can be: every card written has exactly one record.
void tst_ProgramFaults::storeFaultDuringRequests_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file removed, then a backup put back") << u"removed"_s;
    QTest::newRow("file held by another program") << u"held"_s;
    QTest::newRow("PostgreSQL server paused") << u"paused"_s;
}

void tst_ProgramFaults::storeFaultDuringRequests()
{
    QFETCH(QString, fault);
    std::optional<TScratchDatabase> server;
    QString serverData;
    if (fault == u"paused"_s) {
        const RecordTest::TPostgresConfig config = RecordTest::PostgresConfig();
        const QString pgFile = qEnvironmentVariable("DOORLOCK_TEST_PG_FILE");
        if (!config.Configured || pgFile.isEmpty())
            QSKIP("needs the PostgreSQL test server's folder: run through CTest");
        QVERIFY2(config.Error.isEmpty(), qPrintable(config.Error));
        server.emplace(RecordTest::PostgresSettings(config.ConnInfo));
        QVERIFY2(server->Problem().isEmpty(), qPrintable(server->Problem()));
        serverData = QFileInfo(pgFile).absolutePath() + u"/data"_s;
    }

    TProgramInstance program;
    Install(program, server ? server->OptionLines() : QString());
    const QString db = program.FilePath(u"Client.db"_s);
    const QString removed = program.FilePath(u"Client.db.removed"_s);
    const QByteArray backup = program.ReadFile(u"Client.db"_s);
    const qsizetype before = server ? 0 : IssueRecordCount(db);
    QVERIFY(program.Start());

    // A few cards while all is well.
    QList<TRequest> sent =
        Mix(12, {{TKind::NewCard, 2}, {TKind::CopyCard, 1}, {TKind::ReadCard, 1}});
    TOutcome outcome = Outcome(sent, program.RequestAll(Bodies(sent), 4, 60000));
    QCOMPARE(outcome.Answered, sent.size());
    qsizetype answeredCards = outcome.IssueCardsSucceeded;

    const QList<QPair<TKind, int>> mix = {
        {TKind::NewCard, 4}, {TKind::CopyCard, 2}, {TKind::ReadCard, 2}, {TKind::EraseCard, 2}};
    const QList<TRequest> during = Mix(fault == u"removed"_s ? 400 : 40, mix);
    QList<TProgramInstance::TAnswer> answers;
    if (fault == u"removed"_s) {
        std::thread load([&] { answers = program.RequestAll(Bodies(during), 8, 60000); });
        QTRY_VERIFY_WITH_TIMEOUT(Received(program) >= sent.size() + 40, 60000);
        // The name goes; a second name keeps what the file held up to then, to count it.
        QCOMPARE(::link(QFile::encodeName(db).constData(), QFile::encodeName(removed).constData()),
                 0);
        QVERIFY(QFile::remove(db));
        load.join();
    } else if (fault == u"held"_s) {
        TDatabaseHolder holder(db, 6000);
        QVERIFY(holder.Held());
        answers = program.RequestAll(Bodies(during), 4, 60000);
    } else {
        TPausedProcesses paused(TPausedProcesses::ServerProcesses(serverData));
        QVERIFY2(paused.Count() > 1, "the test server's processes were not found");
        answers = program.RequestAll(Bodies(during), 4, 60000);
        QVERIFY2(!paused.Resume(), "the requests waited until the watchdog resumed the server");
    }
    outcome = Outcome(during, answers);
    QCOMPARE(outcome.Answered, during.size());
    QCOMPARE(outcome.Lost, 0);
    answeredCards += outcome.IssueCardsSucceeded;
    sent += during;
    QVERIFY(program.Running());

    if (fault == u"removed"_s) {
        // A copy of the file, as an operator restores a backup: a new file, not the one removed.
        program.WriteFile(u"Client.db"_s, backup);
        const QList<TRequest> after = Mix(40, {{TKind::NewCard, 4}, {TKind::CopyCard, 2}});
        outcome = Outcome(after, program.RequestAll(Bodies(after), 4, 60000));
        QCOMPARE(outcome.Answered, after.size());
        answeredCards += outcome.IssueCardsSucceeded;
        sent += after;
    }
    // The store's next replay stores what waited.
    QTRY_VERIFY_WITH_TIMEOUT(OutboxEmpty(program), 120000);
    QCOMPARE(program.Terminate(), 0);

    qsizetype records = 0;
    if (server) {
        records = server->IssueRecords();
    } else {
        records = IssueRecordCount(db) - before;
        QCOMPARE(IntegrityCheck(db), u"ok"_s);
    }
    if (fault == u"removed"_s) {
        records += IssueRecordCount(removed) - before;
        QCOMPARE(IntegrityCheck(removed), u"ok"_s);
        const QString log = program.Log();
        QVERIFY(log.contains(u"unable to open database file"_s) ||
                log.contains(u"readonly database"_s) || log.contains(u"disk I/O error"_s));
    }
    // Answered cards without a stored record: none; none stored twice.
    QCOMPARE(CardsWritten(program), answeredCards);
    QCOMPARE(records, answeredCards);
    if (fault != u"removed"_s)
        QVERIFY2(program.Log().contains(u" kept in Outbox.dat"_s), "the fault did not bite");
    const QStringList problems = LogProblems(program, Texts(sent));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

QTEST_GUILESS_MAIN(tst_ProgramFaults)
#include "tst_programfaults.moc"
