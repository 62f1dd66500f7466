#include "service/DoorlockMessageHandler.h"

#include "core/LogFile.h"
#include "core/OrderedQueue.h"
#include "core/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssue.h"
#include "service/Connection.h"
#include "service/DoorAnswer.h"
#include "service/RequestDocument.h"

#include <QRegularExpression>
#include <chrono>
#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// Request positions of IssueCard.
enum Position : qsizetype
{
    RegisterIdPos = 1,
    BuildingCodePos = 2,
    FloorCodePos = 3,
    RoomNoPos = 4,
    GuestNamePos = 5,
    CheckInDatePos = 6,
    CheckInTimePos = 7,
    CheckOutDatePos = 8,
    CheckOutTimePos = 9,
    IsCopyPos = 10,
};

// White space of the request: U+0000 to U+0020.
QString StripWhiteSpace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

TDateTime ReadDateTime(const TRequestDocument& root, qsizetype datePos, qsizetype timePos)
{
    const QString text = root.ElementText(datePos) + u' ' + root.ElementText(timePos);
    return DateTime::StrToDateTime(text);
}

} // namespace

TDoorlockMessageHandler::TDoorlockMessageHandler(const TProgramObjects& objects)
    : m_objects(objects)
{}

void TDoorlockMessageHandler::WriteLog(const QString& text)
{
    m_objects.LogFile->WriteLog(text);
}

void TDoorlockMessageHandler::HandleMessage(TConnection& connection, const QString& request)
{
    WriteLog(u"收到消息: \r\n"_s + request);
    const TRequestDocument root = TRequestDocument::Parse(request);
    const QString type = StripWhiteSpace(root.RootAttribute(u"type"));
    WriteLog(u"执行操作->"_s);

    if (type != u"IssueCard" && type != u"ReadCard" && type != u"EraseCard") {
        WriteLog(u"完成一次操作"_s);
        return;
    }
    TOrderedQueue* const queue = m_objects.EncoderQueue;
    if (!queue) {
        CarryOutCardRequest(connection, root, type);
        return;
    }
    // An IssueCard that cannot be read is refused here, without queueing for the encoder.
    if (type == u"IssueCard")
        ReadCardIssue(root);
    // This thread goes back to requests that need no card; the held connection is answered
    // when the card step is done. A step that throws ends its connection without an answer.
    const TProgramObjects& objects = m_objects;
    const std::shared_ptr<TConnection> held = connection.Hold();
    queue->Post(
        [&objects, held, root, type]() -> TOrderedQueue::TFollowUp {
            try {
                return TDoorlockMessageHandler(objects).StartCardRequest(held, root, type);
            } catch (...) {
                return {};
            }
        },
        [&objects, held, root, type] {
            try {
                TDoorlockMessageHandler(objects).RefuseLateCardRequest(*held, root, type);
            } catch (...) {
            }
        });
}

void TDoorlockMessageHandler::CarryOutCardRequest(TConnection& connection,
                                                  const TRequestDocument& root, const QString& type)
{
    if (const TOrderedQueue::TFollowUp rest = StartCardRequest(connection.Hold(), root, type))
        rest();
}

TOrderedQueue::TFollowUp
TDoorlockMessageHandler::StartCardRequest(const std::shared_ptr<TConnection>& connection,
                                          const TRequestDocument& root, const QString& type)
{
    // A caller who left would get no answer: a card written for it would be a working key
    // nobody knows of.
    if (connection->PeerGone()) {
        const QString operation = type == u"IssueCard"
                                      ? u"房间("_s + root.ElementText(RoomNoPos) + u")发卡"_s
                                  : type == u"ReadCard" ? u"读卡"_s
                                                        : u"注销卡"_s;
        WriteLog(operation + u"取消：对方已断开连接，未调用发卡机"_s);
        WriteLog(u"完成一次操作"_s);
        return {};
    }
    if (type == u"IssueCard") {
        // The answer waits for the card's records; the encoder does not.
        const TIssuedCard issued = WriteCardStep(m_objects, ReadCardIssue(root));
        const TProgramObjects& objects = m_objects;
        return [&objects, connection, root, type, issued] {
            try {
                issued.AwaitRecords();
                TDoorlockMessageHandler handler(objects);
                handler.AnswerCardRequest(*connection, root, type, issued.Written(),
                                          issued.CardNo());
                // A caller that left while its card was written never learns of the key: the
                // log must, so that the desk can find the card and erase it.
                if (issued.Written() && connection->PeerGone())
                    handler.WriteLog(u"房间("_s + root.ElementText(RoomNoPos) +
                                     u")发卡成功，但对方已断开连接，应答未送达，卡号为："_s +
                                     QString::number(issued.CardNo()));
                handler.WriteLog(u"完成一次操作"_s);
            } catch (...) {
            }
        };
    }
    std::int64_t cardNo = 0;
    const bool done = type == u"ReadCard" ? ReadCard(cardNo) : EraseCard();
    AnswerCardRequest(*connection, root, type, done, cardNo);
    WriteLog(u"完成一次操作"_s);
    return {};
}

void TDoorlockMessageHandler::RefuseLateCardRequest(TConnection& connection,
                                                    const TRequestDocument& root,
                                                    const QString& type)
{
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(
        m_objects.EncoderQueue ? m_objects.EncoderQueue->WaitLimit() : std::chrono::seconds{});
    WriteLog(u"等待发卡机超过"_s + QString::number(limit.count()) + u"秒，未调用发卡机"_s);
    AnswerCardRequest(connection, root, type, false, 0);
    WriteLog(u"完成一次操作"_s);
}

void TDoorlockMessageHandler::AnswerCardRequest(TConnection& connection,
                                                const TRequestDocument& root, const QString& type,
                                                bool done, std::int64_t cardNo)
{
    TResponse response;
    response.ResultCode = done ? u"200"_s : u"500"_s;
    if (type == u"IssueCard") {
        response.ResultMessage = done ? u"发卡成功"_s : u"发卡失败"_s;
        response.CardNo = cardNo;
        const QString room = root.ElementText(RoomNoPos);
        WriteLog(u"房间("_s + room + (done ? u")发卡成功"_s : u")发卡失败"_s));
    } else if (type == u"ReadCard") {
        response.ResultMessage = done ? u"读卡成功"_s : u"读卡失败"_s;
        if (done)
            response.CardNo = cardNo;
        WriteLog(done ? u"读卡成功，卡号为："_s + QString::number(cardNo) : u"读卡失败"_s);
    } else {
        response.ResultMessage = done ? u"注销卡成功 "_s : u"注销卡失败 "_s;
        WriteLog(done ? u"注销卡成功"_s : u"注销卡失败"_s);
    }
    SendResponse(connection, response);
}

bool TDoorlockMessageHandler::IssueCard(const TRequestDocument& root, std::int64_t& cardNo)
{
    return IssueCardStep(m_objects, ReadCardIssue(root), cardNo);
}

TCardIssue TDoorlockMessageHandler::ReadCardIssue(const TRequestDocument& root) const
{
    const TSysOption& sysOption = *m_objects.SysOption;

    // Everything is read from the request before the encoder or the store is touched, so a
    // request that cannot be read changes nothing.
    TCardIssue card;
    card.RegisterId = root.ElementText(RegisterIdPos);
    card.BuildingCode = root.ElementText(BuildingCodePos);
    card.FloorCode = root.ElementText(FloorCodePos);
    card.RoomNo = root.ElementText(RoomNoPos);
    card.GuestName = root.ElementText(GuestNamePos);
    card.CheckIn = DateTime::AddMinutes(ReadDateTime(root, CheckInDatePos, CheckInTimePos),
                                        -sysOption.DelayMinutes());
    card.CheckOut = DateTime::AddMinutes(ReadDateTime(root, CheckOutDatePos, CheckOutTimePos),
                                         sysOption.DelayMinutes2());
    card.IsCopy = ReadCopyFlag(root.ElementText(IsCopyPos));
    return card;
}

bool TDoorlockMessageHandler::ReadCard(std::int64_t& cardNo)
{
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    std::lock_guard cardStep(doorlock.CardStepMutex());
    return doorlock.ReadCard(cardNo);
}

bool TDoorlockMessageHandler::EraseCard()
{
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    std::lock_guard cardStep(doorlock.CardStepMutex());
    return doorlock.EraseCard();
}

void TDoorlockMessageHandler::SendResponse(TConnection& connection, const TResponse& response)
{
    // A peer that has gone does not change what the request did.
    try {
        connection.SendResponse(BuildDoorResponse(response));
    } catch (const std::exception&) {
    }
}

QString TDoorlockMessageHandler::BuildDoorResponse(const TResponse& response)
{
    return TDoorAnswer{response.RequestID, response.ResultCode, response.ResultMessage,
                       QString::number(response.CardNo)}
        .Text();
}

bool TDoorlockMessageHandler::ReadCopyFlag(const QString& text)
{
    // A number in the usual decimal forms, blanks allowed around it: 1, -1, 2.5, 1e3.
    static const QRegularExpression number(
        uR"(^ *[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)? *$)"_s);
    if (number.match(text).hasMatch())
        return text.trimmed().toDouble() != 0.0;
    return text.compare(u"True", Qt::CaseInsensitive) == 0;
}
