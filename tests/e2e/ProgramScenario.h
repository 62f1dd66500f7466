#pragma once

#include "ProgramInstance.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// What the fault scenarios of the real program share: an installed copy as the hotel runs it,
// a mixed load of requests, and the checks of what the program leaves behind (the log, the
// simulator's journal, Client.db). Thread-safe but for Install.
namespace ProgramScenario {

// Both record switches on, a card on the simulator's encoder (so that ReadCard succeeds) and
// no delays; extra Option.ini lines (GBK as UTF-8 text) are added to the program's own.
void Install(TProgramInstance& program, const QString& extraOptions = {});

enum class TKind
{
    NewCard,
    CopyCard,
    ReadCard,
    EraseCard,
    Unreadable, // broken XML, an unknown type: closed without an answer
    Refused,    // an IssueCard a position short or with a date that does not read: its failure
};

struct TRequest
{
    TKind Kind = TKind::ReadCard;
    QByteArray Body;

    bool Answerable() const { return Kind != TKind::Unreadable; }
    bool IssuesCard() const { return Kind == TKind::NewCard || Kind == TKind::CopyCard; }
};

// `count` requests of the given kinds, taken in turn in proportion to their weights and
// spread over sixteen rooms, laid out as a hotel system sends them.
QList<TRequest> Mix(int count, const QList<QPair<TKind, int>>& weights);
// The mix of a busy desk: new IssueCards 16, copies 8, ReadCard 16, EraseCard 12, unreadable 6,
// refused 6.
QList<TRequest> DeskMix(int count);
QList<QByteArray> Bodies(const QList<TRequest>& requests);

// What the answers to a load came to.
struct TOutcome
{
    qsizetype Answered = 0;  // an answer of any code
    qsizetype Succeeded = 0; // ... with ResultCode 200
    qsizetype AnsweredUnreadable = 0;
    qsizetype Lost = 0; // answerable, but closed or timed out without an answer
    qsizetype IssueCardsSucceeded = 0;
};
TOutcome Outcome(const QList<TRequest>& requests, const QList<TProgramInstance::TAnswer>& answers);

// What is wrong with the operation log: a torn entry (the log cut, two run together, a line
// break inside a one-line entry), or a logged request that none of `sent` is (cut or mixed).
// Empty when all is whole. The first few problems only.
QStringList LogProblems(const TProgramInstance& program, const QSet<QString>& sent);
QSet<QString> Texts(const QList<TRequest>& requests);
// How many requests the log says were received.
qsizetype Received(const TProgramInstance& program);

// SQLite's PRAGMA integrity_check on a database file: "ok" when whole.
QString IntegrityCheck(const QString& dbPath);
qsizetype IssueRecordCount(const QString& dbPath);
// The simulator's successful W_Card calls, and all of them.
qsizetype CardsWritten(const TProgramInstance& program);
qsizetype WriteCalls(const TProgramInstance& program);
// The store's outbox holds nothing (no file, or an empty one).
bool OutboxEmpty(const TProgramInstance& program);

} // namespace ProgramScenario
