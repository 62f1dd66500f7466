#pragma once

#include "core/DateTime.h"
#include "core/OrderedQueue.h"
#include "doorlock/CardIssue.h"
#include "doorlock/ProgramObjects.h"

#include <QString>
#include <cstdint>
#include <memory>

class TConnection;
class TRequestDocument;

// The answer of one request.
class TResponse
{
public:
    QString RequestID; // never set: always empty
    QString ResultCode;
    QString ResultMessage;
    std::int64_t CardNo = 0;
};

// Serves one door request: reads it, carries out IssueCard, ReadCard or EraseCard on the
// device with the card-time rules, keeps the record store, logs every step and answers.
// One instance per request; it uses the shared objects, which are thread-safe, and holds the
// device's card-step lock around each card operation.
//
// Reading, logging and refusing run on the caller's thread. With an encoder queue in the shared
// objects, the card part of a request (StartCardRequest) is handed to that queue and the
// caller returns at once, holding its connection open: one encoder serves card requests in
// arrival order, and requests that need no card never wait behind them. An IssueCard is
// answered by the queue's follow-up once its records are stored, while the next card is being
// written. A card request whose peer has gone by its turn touches nothing; one that waits
// longer than the queue allows is answered with its failure (RefuseLateCardRequest).
class TDoorlockMessageHandler
{
public:
    explicit TDoorlockMessageHandler(const TProgramObjects& objects);

    // Throws DoorlockError when the request cannot be served; then nothing is answered.
    void HandleMessage(TConnection& connection, const QString& request);

    // The card part of a request of type IssueCard, ReadCard or EraseCard, start to answer.
    void CarryOutCardRequest(TConnection& connection, const TRequestDocument& root,
                             const QString& type);
    // The part of it that needs the encoder; what is left once the encoder is free is returned.
    TOrderedQueue::TFollowUp StartCardRequest(const std::shared_ptr<TConnection>& connection,
                                              const TRequestDocument& root, const QString& type);
    void RefuseLateCardRequest(TConnection& connection, const TRequestDocument& root,
                               const QString& type);

    bool IssueCard(const TRequestDocument& root, std::int64_t& cardNo);
    bool ReadCard(std::int64_t& cardNo);
    bool EraseCard();
    void SendResponse(TConnection& connection, const TResponse& response);
    static QString BuildDoorResponse(const TResponse& response);

    // The copy flag of a request: a decimal number is true when not zero; otherwise "True" or
    // "False" in any case; anything else is false.
    static bool ReadCopyFlag(const QString& text);

private:
    // Everything an IssueCard needs, read from the request; throws when it cannot be read.
    TCardIssue ReadCardIssue(const TRequestDocument& root) const;
    void AnswerCardRequest(TConnection& connection, const TRequestDocument& root,
                           const QString& type, bool done, std::int64_t cardNo);
    void WriteLog(const QString& text);

    const TProgramObjects& m_objects;
};
