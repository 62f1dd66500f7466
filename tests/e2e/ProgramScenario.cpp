/*
 * Builds the shared pieces of the fault scenarios. Install writes the program's options and the
 * simulator's files before a start. Mix and DeskMix produce a typed list of request bodies, which
 * Bodies turns into what RequestAll sends and Texts into the set LogProblems compares the log
 * with. Outcome pairs that list, index by index, with the answers. The remaining checks read what
 * a run left behind: the operation log through LogEntries, the simulator journal through
 * JournalCalls, Client.db through ClientDbRows, and the outbox file's size.
 */
#include "ProgramScenario.h"

#include "service/DoorRequestText.h"
#include "support/ClientDbRows.h"
#include "support/IssueRequest.h"
#include "support/LogEntries.h"
#include "support/SimulatorJournal.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace ProgramScenario {

namespace {

// Start of each log entry for a received request; the rest of the entry is the request text, which
// Received counts and LogProblems compares with the sent texts.
const QString ReceivedPrefix = u"收到消息: \r\n"_s;

QByteArray IssueCard(int index, bool copy)
{
    // Rooms cycle through sixteen numbers by the kind's own count: index 0 gives 0801, 15 gives
    // 0816, and 16 gives 0801 again.
    TIssueRequest request(u"08"_s + QString::number(1 + index % 16).rightJustified(2, u'0'));
    request.GuestName = u"Fault Guest 张三"_s;
    request.IsCopy = copy ? u"1"_s : u"0"_s;
    return request.Bytes();
}

QByteArray Unreadable(int index)
{
    // Alternates two bodies: even indexes close with a tag that does not match the opening one,
    // and odd ones name the type in lower case.
    return index % 2 == 0 ? "<DoorRequest type=\"ReadCard\"><RequestID>7</RequestID></Door>"
                          : "<DoorRequest type=\"readcard\"><RequestID>7</RequestID></DoorRequest>";
}

QByteArray Refused(int index)
{
    // Even indexes drop the RequestID element from a room 0899 IssueCard; odd ones keep every
    // element but give room 0898 a check-in date with month 13 and day 45.
    if (index % 2 == 0)
        return TIssueRequest(u"0899"_s).Text().remove(u"<RequestID>7</RequestID>"_s).toUtf8();
    TIssueRequest request(u"0898"_s);
    request.CheckInDate = u"2030-13-45"_s;
    return request.Bytes();
}

} // namespace

void Install(TProgramInstance& program, const QString& extraOptions)
{
    program.WriteOptions(u"[DoorlockOption]\r\nPortName=COM3\r\nUseNativeDoorlockDb=1\r\n"
                         u"SaveDoorlockRecord=1\r\nDelayMinutes=0\r\nDelayMinutes2=0\r\n"_s +
                         extraOptions);
    program.WriteFile(u"VeltraQuillon.ini"_s, "[Encoder]\r\nCardPresent=1\r\nDelayMs=0\r\n");
    program.WriteFile(u"EncoderCard.txt"_s, "0801+1+2030-03-07 12:00:00\r\n");
}

QList<TRequest> Mix(int count, const QList<QPair<TKind, int>>& weights)
{
    // Smooth weighted turns: each kind comes up in proportion to its weight, spread out.
    int total = 0;
    for (const auto& [kind, weight] : weights)
        total += weight;
    QList<int> credit(weights.size(), 0);
    QList<int> uses(weights.size(), 0);
    QList<TRequest> requests;
    // Each turn adds every weight to its credit, picks the highest credit (the first one on a tie)
    // and takes the total from it. With A weighing 2 and B 1 (total 3): A 2, B 1 picks A (A -1); A
    // 1, B 2 picks B (B -1); A 3, B 0 picks A (A 0), so A B A repeats. A total of zero yields no
    // requests.
    for (int i = 0; i < count && total > 0; ++i) {
        qsizetype chosen = 0;
        for (qsizetype k = 0; k < weights.size(); ++k) {
            credit[k] += weights[k].second;
            if (credit[k] > credit[chosen])
                chosen = k;
        }
        credit[chosen] -= total;
        const TKind kind = weights[chosen].first;
        // n counts the earlier requests of this kind only, so each kind walks through its own
        // rooms and its own alternations.
        const int n = uses[chosen]++;
        QByteArray body;
        switch (kind) {
        case TKind::NewCard:
            body = IssueCard(n, false);
            break;
        case TKind::CopyCard:
            body = IssueCard(n, true);
            break;
        case TKind::ReadCard:
            body = TDoorRequestText::Operation(u"ReadCard", u"7").toUtf8();
            break;
        case TKind::EraseCard:
            body = TDoorRequestText::Operation(u"EraseCard", u"7").toUtf8();
            break;
        case TKind::Unreadable:
            body = Unreadable(n);
            break;
        case TKind::Refused:
            body = Refused(n);
            break;
        }
        requests.append({kind, body});
    }
    return requests;
}

QList<TRequest> DeskMix(int count)
{
    return Mix(count, {{TKind::NewCard, 16},
                       {TKind::CopyCard, 8},
                       {TKind::ReadCard, 16},
                       {TKind::EraseCard, 12},
                       {TKind::Unreadable, 6},
                       {TKind::Refused, 6}});
}

QList<QByteArray> Bodies(const QList<TRequest>& requests)
{
    QList<QByteArray> bodies;
    for (const TRequest& request : requests)
        bodies << request.Body;
    return bodies;
}

TOutcome Outcome(const QList<TRequest>& requests, const QList<TProgramInstance::TAnswer>& answers)
{
    TOutcome outcome;
    // Stops at the shorter list, so requests without answers, or answers beyond the requests, are
    // not counted.
    for (qsizetype i = 0; i < requests.size() && i < answers.size(); ++i) {
        const TProgramInstance::TAnswer& answer = answers[i];
        // An unreadable request is never Lost: only an answer to it is counted.
        if (!requests[i].Answerable()) {
            outcome.AnsweredUnreadable += answer.Answered ? 1 : 0;
            continue;
        }
        if (!answer.Answered) {
            ++outcome.Lost;
            continue;
        }
        ++outcome.Answered;
        if (answer.Succeeded()) {
            ++outcome.Succeeded;
            outcome.IssueCardsSucceeded += requests[i].IssuesCard() ? 1 : 0;
        }
    }
    return outcome;
}

QStringList LogProblems(const TProgramInstance& program, const QSet<QString>& sent)
{
    QStringList problems;
    for (const QString& entry : LogEntries(program.Log())) {
        // Collects at most five problems, each cut to 200 characters.
        if (problems.size() >= 5)
            break;
        // These are the markers LogEntries puts on an unterminated entry or one without a stamp.
        if (entry.startsWith(u"<unterminated log>"_s) || entry.startsWith(u"<no stamp>"_s))
            problems << entry.left(200);
        else if (entry.startsWith(ReceivedPrefix)) {
            // After the prefix, a received entry has to equal a sent text exactly; received
            // entries skip the line-break check below.
            if (!sent.contains(entry.mid(ReceivedPrefix.size())))
                problems << u"a request never sent (cut or mixed): "_s + entry.left(200);
        } else if (entry.contains(u'\r') || entry.contains(u'\n'))
            problems << u"a line break inside a one-line entry: "_s + entry.left(200);
    }
    return problems;
}

QSet<QString> Texts(const QList<TRequest>& requests)
{
    QSet<QString> texts;
    // Equal bodies collapse into one text, which is enough for the membership test in LogProblems.
    for (const TRequest& request : requests)
        texts.insert(QString::fromUtf8(request.Body));
    return texts;
}

qsizetype Received(const TProgramInstance& program)
{
    qsizetype received = 0;
    for (const QString& entry : LogEntries(program.Log()))
        received += entry.startsWith(ReceivedPrefix) ? 1 : 0;
    return received;
}

QString IntegrityCheck(const QString& dbPath)
{
    QStringList lines;
    for (const QVariantList& row : ClientDbRows(dbPath, u"PRAGMA integrity_check"_s))
        lines << row.value(0).toString();
    return lines.join(u' ');
}

qsizetype IssueRecordCount(const QString& dbPath)
{
    const QList<QVariantList> rows =
        ClientDbRows(dbPath, u"select count(*) from T_IssueCardRecord"_s);
    // -1 when no row comes back, so a failed count is told apart from an empty table.
    return rows.isEmpty() ? -1 : rows.front().value(0).toLongLong();
}

qsizetype CardsWritten(const TProgramInstance& program)
{
    return JournalCalls(program.Journal(), u"W_Card"_s, u"1"_s);
}

qsizetype WriteCalls(const TProgramInstance& program)
{
    return JournalCalls(program.Journal(), u"W_Card"_s);
}

bool OutboxEmpty(const TProgramInstance& program)
{
    // QFileInfo gives size 0 for a missing file, so a missing outbox counts as empty too.
    return QFileInfo(program.FilePath(u"Outbox.dat"_s)).size() == 0;
}

} // namespace ProgramScenario
