#pragma once

#include "core/OrderedQueue.h"
#include "doorlock/ProgramObjects.h"

#include <QString>
#include <cstdint>
#include <memory>

class TConnection;
class TDoorAnswer;
struct TDoorRequest;

// Serves door requests: reads each once into a TDoorRequest, carries out IssueCard, ReadCard or
// EraseCard on the device with the card-time rules, keeps the record store, logs every step and
// answers with a TDoorAnswer. One instance serves every request of the run; it keeps no state
// of its own, so any number of threads may call it at once.
//
// Reading, logging and refusing run on the caller's thread. The card part of a request takes its
// turn on the encoder queue of the shared objects, the one place where card work is serialised:
// at once on the caller's thread when the encoder is free, otherwise the caller returns at once,
// holding its connection open. Card requests are served in arrival order, and requests that
// need no card never wait behind them. An IssueCard is
// answered by the queue's follow-up once its records are stored, while the next card is being
// written. A card request whose peer has gone by its turn touches nothing; one that waits
// longer than the queue allows, or that the closed queue refuses (the listener is stopping), is
// answered with its failure without calling the encoder.
//
// The queue's jobs refer to the handler: the queue must end before it does.
class TDoorlockMessageHandler
{
public:
    // The shared objects must hold an encoder queue whenever a request is handled.
    explicit TDoorlockMessageHandler(const TProgramObjects& objects);

    // Throws DoorlockError when the text is not a request (nothing names what to answer). A
    // request whose values cannot be read, or whose card step throws, gets its failure answer
    // and the reason in the log.
    void HandleMessage(TConnection& connection, const QString& request) const;

private:
    // What needs the encoder, run in the request's turn; what is left once the encoder is free
    // is returned.
    TOrderedQueue::TFollowUp StartCardRequest(const std::shared_ptr<TConnection>& connection,
                                              const TDoorRequest& request) const;
    void RefuseLateCardRequest(TConnection& connection, const TDoorRequest& request) const;
    // Logs why the request cannot be carried out and answers it with its failure.
    void FailCardRequest(TConnection& connection, const TDoorRequest& request,
                         const QString& reason) const;
    // "房间(0101)发卡", "读卡" or "注销卡", for the log.
    static QString OperationName(const TDoorRequest& request);
    // Logs the outcome and sends the answer; a peer that has gone changes nothing.
    void AnswerCardRequest(TConnection& connection, const TDoorRequest& request, bool done,
                           std::int64_t cardNo) const;
    void WriteLog(const QString& text) const;

    const TProgramObjects& m_objects;
};
