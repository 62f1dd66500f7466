#include "service/DoorlockMessageHandler.h"

#include "core/DoorlockError.h"
#include "core/LogFile.h"
#include "core/OrderedQueue.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssue.h"
#include "service/Connection.h"
#include "service/DoorAnswer.h"
#include "service/DoorRequest.h"
#include "service/RequestDocument.h"

#include <chrono>
#include <memory>

using namespace Qt::Literals::StringLiterals;

using TKind = TDoorRequest::TKind;

TDoorlockMessageHandler::TDoorlockMessageHandler(const TProgramObjects& objects)
    : m_objects(objects)
{}

void TDoorlockMessageHandler::WriteLog(const QString& text) const
{
    m_objects.LogFile->WriteLog(text);
}

void TDoorlockMessageHandler::HandleMessage(TConnection& connection, const QString& text) const
{
    WriteLog(u"收到消息: \r\n"_s + text);
    // A text that is not a request names nothing to answer: the listener logs why.
    const TRequestDocument document = TRequestDocument::Parse(text);
    WriteLog(u"执行操作->"_s);
    TDoorRequest request;
    try {
        request = TDoorRequest::Read(document, *m_objects.SysOption);
    } catch (const DoorlockError& error) {
        // Refused here, without queueing for the encoder, with the reason.
        FailCardRequest(connection, TDoorRequest::Identify(document), error.message());
        return;
    }
    if (request.Kind == TKind::None) {
        WriteLog(u"完成一次操作"_s);
        return;
    }
    // The card step takes its turn on the encoder queue: at once on this thread when the
    // encoder is free, otherwise this thread goes back to requests that need no card and the
    // held connection is answered when the step is done. A step that throws is answered with
    // its failure and the reason is logged.
    const std::shared_ptr<TConnection> held = connection.Hold();
    m_objects.EncoderQueue->RunOrPost(
        [this, held, request]() -> TOrderedQueue::TFollowUp {
            try {
                return StartCardRequest(held, request);
            } catch (...) {
                FailCardRequest(*held, request, ExceptionText(std::current_exception()));
                return {};
            }
        },
        [this, held, request] {
            try {
                RefuseLateCardRequest(*held, request);
            } catch (...) {
                WriteLog(OperationName(request) + u"：拒绝时出错："_s +
                         ExceptionText(std::current_exception()));
            }
        });
}

QString TDoorlockMessageHandler::OperationName(const TDoorRequest& request)
{
    switch (request.Kind) {
    case TKind::IssueCard:
        return u"房间("_s + request.Card.RoomNo + u")发卡"_s;
    case TKind::ReadCard:
        return u"读卡"_s;
    case TKind::EraseCard:
    case TKind::None:
        break;
    }
    return u"注销卡"_s;
}

void TDoorlockMessageHandler::FailCardRequest(TConnection& connection, const TDoorRequest& request,
                                              const QString& reason) const
{
    WriteLog(OperationName(request) + u"无法执行："_s + reason);
    AnswerCardRequest(connection, request, false, 0);
    WriteLog(u"完成一次操作"_s);
}

TOrderedQueue::TFollowUp
TDoorlockMessageHandler::StartCardRequest(const std::shared_ptr<TConnection>& connection,
                                          const TDoorRequest& request) const
{
    // A caller who left would get no answer: a card written for it would be a working key
    // nobody knows of.
    if (connection->PeerGone()) {
        WriteLog(OperationName(request) + u"取消：对方已断开连接，未调用发卡机"_s);
        WriteLog(u"完成一次操作"_s);
        return {};
    }
    if (request.Kind == TKind::IssueCard) {
        // The answer waits for the card's records; the encoder does not.
        const TIssuedCard issued = WriteCardStep(m_objects, request.Card);
        return [this, connection, request, issued] {
            bool answered = false;
            try {
                issued.AwaitRecords();
                AnswerCardRequest(*connection, request, issued.Written(), issued.CardNo());
                answered = true;
                // A caller that left while its card was written never learns of the key: the
                // log must, so that the desk can find the card and erase it.
                if (issued.Written() && connection->PeerGone())
                    WriteLog(u"房间("_s + request.Card.RoomNo +
                             u")发卡成功，但对方已断开连接，应答未送达，卡号为："_s +
                             QString::number(issued.CardNo()));
                WriteLog(u"完成一次操作"_s);
            } catch (...) {
                // The card is as the encoder left it: the answer says so, the log says why the
                // rest did not happen.
                WriteLog(OperationName(request) + u"：完成时出错："_s +
                         ExceptionText(std::current_exception()));
                if (!answered)
                    AnswerCardRequest(*connection, request, issued.Written(), issued.CardNo());
            }
        };
    }
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    std::int64_t cardNo = 0;
    const bool done =
        request.Kind == TKind::ReadCard ? doorlock.ReadCard(cardNo) : doorlock.EraseCard();
    AnswerCardRequest(*connection, request, done, cardNo);
    WriteLog(u"完成一次操作"_s);
    return {};
}

void TDoorlockMessageHandler::RefuseLateCardRequest(TConnection& connection,
                                                    const TDoorRequest& request) const
{
    const TOrderedQueue& queue = *m_objects.EncoderQueue;
    if (queue.IsClosed()) {
        WriteLog(u"接口监听服务器正在停止，未调用发卡机"_s);
    } else {
        const auto limit = std::chrono::duration_cast<std::chrono::seconds>(queue.WaitLimit());
        WriteLog(u"等待发卡机超过"_s + QString::number(limit.count()) + u"秒，未调用发卡机"_s);
    }
    AnswerCardRequest(connection, request, false, 0);
    WriteLog(u"完成一次操作"_s);
}

void TDoorlockMessageHandler::AnswerCardRequest(TConnection& connection,
                                                const TDoorRequest& request, bool done,
                                                std::int64_t cardNo) const
{
    TDoorAnswer answer;
    answer.ResultCode = done ? u"200"_s : u"500"_s;
    answer.CardNo = u"0"_s;
    switch (request.Kind) {
    case TKind::IssueCard:
        answer.ResultMessage = done ? u"发卡成功"_s : u"发卡失败"_s;
        answer.CardNo = QString::number(cardNo);
        WriteLog(u"房间("_s + request.Card.RoomNo + (done ? u")发卡成功"_s : u")发卡失败"_s));
        break;
    case TKind::ReadCard:
        answer.ResultMessage = done ? u"读卡成功"_s : u"读卡失败"_s;
        if (done)
            answer.CardNo = QString::number(cardNo);
        WriteLog(done ? u"读卡成功，卡号为："_s + QString::number(cardNo) : u"读卡失败"_s);
        break;
    case TKind::EraseCard:
    case TKind::None:
        answer.ResultMessage = done ? u"注销卡成功 "_s : u"注销卡失败 "_s;
        WriteLog(done ? u"注销卡成功"_s : u"注销卡失败"_s);
        break;
    }
    connection.SendResponse(answer.Text());
}
