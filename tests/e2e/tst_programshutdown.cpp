// The real program asked to end (SIGTERM) while its encoder or its database is slow: every
// caller still gets an answer that says what happened to its card, and the program ends.

#include "Caller.h"
#include "ProgramInstance.h"
#include "RecordTestSupport.h"
#include "records/SchemaStatements.h"
#include "service/DoorAnswer.h"
#include "support/ClientDbRows.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"
#include "support/SimulatorJournal.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The program has logged that it began this request: its card step is queued or running.
bool Began(const TProgramInstance& program, const TIssueRequest& request)
{
    const QStringList entries = LogEntries(program.Log());
    const qsizetype at = entries.lastIndexOf(u"收到消息: \r\n"_s + request.Text());
    return at >= 0 && at + 1 < entries.size();
}

const QString AdminConnection = u"admin"_s;

// A database of its own on the PostgreSQL test server, with the program's tables, dropped
// again at the end; other tests keep using the server meanwhile.
class TScratchDatabase
{
public:
    explicit TScratchDatabase(const TDatabaseSettings& server)
        : m_server(server),
          m_name(u"doorlock_e2e_"_s + QString::number(QCoreApplication::applicationPid()))
    {
        // The maintenance database: no session on the tests' shared database, where other
        // tests end every session but their own.
        QSqlDatabase admin = Connect(AdminConnection, u"postgres"_s);
        if (!admin.open()) {
            m_problem = u"PostgreSQL test server unreachable: "_s + admin.lastError().text();
            return;
        }
        if (!Exec(admin, u"drop database if exists "_s + m_name + u" with (force)"_s) ||
            !Exec(admin, u"create database "_s + m_name))
            return;
        QFile schema(RecordTest::RecordsSourceFile(u"schema-postgresql.sql"_s));
        if (!schema.open(QIODevice::ReadOnly)) {
            m_problem = schema.fileName() + u": "_s + schema.errorString();
            return;
        }
        {
            QSqlDatabase tables = Connect(u"tables"_s, m_name);
            if (!tables.open()) {
                m_problem = tables.lastError().text();
            } else {
                for (const QString& statement :
                     SchemaStatements(QString::fromUtf8(schema.readAll()))) {
                    if (!Exec(tables, statement))
                        break;
                }
            }
        }
        QSqlDatabase::removeDatabase(u"tables"_s);
    }
    ~TScratchDatabase()
    {
        {
            QSqlDatabase admin = QSqlDatabase::database(AdminConnection);
            if (admin.isOpen())
                Exec(admin, u"drop database if exists "_s + m_name + u" with (force)"_s);
        }
        QSqlDatabase::removeDatabase(AdminConnection);
    }
    TScratchDatabase(const TScratchDatabase&) = delete;
    TScratchDatabase& operator=(const TScratchDatabase&) = delete;

    QString Problem() const { return m_problem; }
    QString Name() const { return m_name; }

    // The [Database] lines that point the program at it.
    QString OptionLines() const
    {
        return u"[Database]\r\nDriver=QPSQL\r\nDatabase="_s + m_name + u"\r\nHost="_s +
               m_server.Host + u"\r\nPort="_s + QString::number(m_server.Port) + u"\r\nUser="_s +
               m_server.User + u"\r\nPassword="_s + m_server.Password + u"\r\n"_s;
    }

    // The server processes that serve the program's connections.
    std::vector<pid_t> Backends()
    {
        std::vector<pid_t> pids;
        QSqlQuery query(QSqlDatabase::database(AdminConnection));
        query.prepare(u"select pid from pg_stat_activity where datname = :name "
                      u"and backend_type = 'client backend'"_s);
        query.bindValue(u":name"_s, m_name);
        if (query.exec()) {
            while (query.next())
                pids.push_back(query.value(0).toInt());
        }
        return pids;
    }

    int IssueRecords()
    {
        QSqlDatabase tables = Connect(u"count"_s, m_name);
        int count = -1;
        if (tables.open()) {
            QSqlQuery query(tables);
            if (query.exec(u"select count(*) from T_IssueCardRecord"_s) && query.next())
                count = query.value(0).toInt();
        }
        tables = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"count"_s);
        return count;
    }

private:
    QSqlDatabase Connect(const QString& connection, const QString& database) const
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_s, connection);
        db.setHostName(m_server.Host);
        db.setPort(m_server.Port);
        db.setDatabaseName(database);
        db.setUserName(m_server.User);
        db.setPassword(m_server.Password);
        return db;
    }
    bool Exec(QSqlDatabase& db, const QString& statement)
    {
        QSqlQuery query(db);
        if (query.exec(statement))
            return true;
        m_problem = statement + u": "_s + query.lastError().text();
        return false;
    }

    const TDatabaseSettings m_server;
    const QString m_name;
    QString m_problem;
};

// Server processes stopped with SIGSTOP, as a server that hangs would be, and let go again on
// destruction; a watchdog lets them go after two minutes whatever the test does.
class TFrozenProcesses
{
public:
    explicit TFrozenProcesses(std::vector<pid_t> pids) : m_pids(std::move(pids))
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGSTOP);
        m_watchdog = std::thread([this] {
            std::unique_lock lock(m_mutex);
            m_thawed.wait_for(lock, std::chrono::minutes(2), [this] { return m_done; });
            for (const pid_t pid : m_pids)
                ::kill(pid, SIGCONT);
        });
    }
    ~TFrozenProcesses()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_thawed.notify_all();
        m_watchdog.join();
    }
    TFrozenProcesses(const TFrozenProcesses&) = delete;
    TFrozenProcesses& operator=(const TFrozenProcesses&) = delete;

    bool Frozen() const { return !m_pids.empty(); }

private:
    const std::vector<pid_t> m_pids;
    std::mutex m_mutex;
    std::condition_variable m_thawed;
    bool m_done = false; // guarded by m_mutex
    std::thread m_watchdog;
};

} // namespace

class tst_ProgramShutdown : public QObject
{
    Q_OBJECT

private slots:
    void stopSignalAnswersEveryWaitingCard();
    void frozenDatabaseDoesNotHoldTheStop();
};

// Six cards for a slow encoder, and the stop signal while the first is being written: that one
// is answered with its card, the others with the failure answer at once, none written unheard.
// Before, the queue went on starting cards until the connections were closed under them.
void tst_ProgramShutdown::stopSignalAnswersEveryWaitingCard()
{
    TProgramInstance program;
    program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nCardPresent=1\r\nDelayMs=2000\r\n");
    program.WriteOptions(
        u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"_s);
    QVERIFY(program.Start());

    std::vector<TIssueRequest> requests;
    std::vector<std::unique_ptr<TCaller>> callers;
    for (int i = 1; i <= 6; ++i) {
        requests.emplace_back(u"060"_s + QString::number(i));
        callers.push_back(std::make_unique<TCaller>(program, requests.back().Bytes()));
        QVERIFY(callers.back()->Sent());
        QTRY_VERIFY(Began(program, requests.back()));
    }
    // The first card's write has not returned yet: the journal takes a call once it has.
    QCOMPARE(JournalCalls(program.Journal(), u"W_Card"_s), 0);
    ::kill(program.Pid(), SIGTERM);

    std::vector<QByteArray> answers;
    for (const auto& caller : callers)
        answers.push_back(caller->ReadToEnd());

    const QStringList writes = program.Journal().filter(QRegularExpression(u"^W_Card\\|"_s));
    // The card being written when the signal came; which of the first callers got the encoder
    // first is not known.
    QCOMPARE(writes.size(), 1);
    const QByteArray failure = TDoorAnswer{{}, u"500"_s, u"发卡失败"_s, u"0"_s}.Text().toUtf8();
    for (size_t i = 0; i < requests.size(); ++i) {
        const QString room = requests[i].RoomNo;
        QVERIFY2(!answers[i].isEmpty(), qPrintable(u"no answer for room "_s + room));
        const bool written = !writes.filter(room).isEmpty();
        if (written)
            QVERIFY2(TDoorAnswer::Parse(answers[i]).Succeeded(), qPrintable(room));
        else
            QCOMPARE(answers[i], failure);
    }
    const QString log = program.Log();
    QVERIFY(!log.contains(u"对方已断开连接"_s));
    QCOMPARE(log.count(u"接口监听服务器正在停止，未调用发卡机"_s), 5);
    QCOMPARE(program.WaitForExit(20000), 0);
    // The answered card has its record.
    const QList<QVariantList> records = ClientDbRows(program.FilePath(u"Client.db"_s),
                                                     u"select RoomNo from T_IssueCardRecord"_s, {});
    QCOMPARE(records.size(), 1);
    QVERIFY(writes.front().contains(records.front().value(0).toString().right(4)));
}

// The database server stops answering: the card issued meanwhile is answered and its records
// kept in the outbox, and the stop signal ends the program all the same.
void tst_ProgramShutdown::frozenDatabaseDoesNotHoldTheStop()
{
    const RecordTest::TPostgresConfig config = RecordTest::PostgresConfig();
    if (!config.Configured)
        QSKIP("no PostgreSQL test server: set DOORLOCK_TEST_PG or run through CTest");
    QVERIFY2(config.Error.isEmpty(), qPrintable(config.Error));
    TScratchDatabase database(RecordTest::PostgresSettings(config.ConnInfo));
    QVERIFY2(database.Problem().isEmpty(), qPrintable(database.Problem()));

    TProgramInstance program;
    program.WriteOptions(
        u"[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"_s +
        database.OptionLines());
    QVERIFY(program.Start());
    QVERIFY(program.Request(TIssueRequest(u"0301"_s).Bytes()).Succeeded());
    QCOMPARE(database.IssueRecords(), 1);

    TFrozenProcesses frozen(database.Backends());
    QVERIFY(frozen.Frozen());
    const TProgramInstance::TAnswer answer = program.Request(TIssueRequest(u"0302"_s).Bytes());
    QVERIFY(answer.Succeeded());
    const QByteArray kept = "\"card\":\"" + TDoorAnswer::Parse(answer.Body).CardNo.toUtf8() + '"';
    QVERIFY(program.ReadFile(u"Outbox.dat"_s).contains(kept));

    QCOMPARE(program.Terminate(20000), 0);
    QVERIFY(program.ReadFile(u"Outbox.dat"_s).contains(kept));
    QVERIFY(program.Log().contains(u"record store did not close within"_s));
}

QTEST_GUILESS_MAIN(tst_ProgramShutdown)
#include "tst_programshutdown.moc"
