#include "doorlock/VeltraKandorDoorlock.h"

#include "core/DoorlockError.h"
#include "core/GbkText.h"
#include "core/LogFile.h"
#include "core/Option.h"
#include "doorlock/CardData.h"
#include "doorlock/CardWRLibrary.h"

#include <QByteArray>

using namespace Qt::Literals::StringLiterals;

namespace {

// The library's result for success; every other value is a failure.
constexpr int CardWROk = 1;

const QString CardDataFile = u"R_card.txt"_s;

} // namespace

TVeltraKandorDoorlock::TVeltraKandorDoorlock(TOption& option, TLogFile& log,
                                             TCardWRLibrary& library)
    : m_option(option), m_log(log), m_library(library)
{}

void TVeltraKandorDoorlock::SetOptionsDialog(std::function<void()> showDialog)
{
    m_showOptionsDialog = std::move(showDialog);
}

void TVeltraKandorDoorlock::ShowOptions()
{
    if (m_showOptionsDialog)
        m_showOptionsDialog();
}

bool TVeltraKandorDoorlock::WriteCard(const TCardToWrite& card, std::int64_t& CardNo)
{
    // These cards carry the room, the end and whether they are a copy; the start stays open.
    const QString& RoomNo = card.RoomNo;
    const QString endStamp = CardData::EndStamp(card.End, card.End);

    // Checked before the card exists: a card whose number cannot be reported would be a
    // working key that no answer and no record know of.
    const std::optional<std::int64_t> cardNo = CardData::CardNumber(endStamp, RoomNo);
    if (!cardNo) {
        m_log.WriteLog(u"发卡失败,房号无法构成卡号:"_s + RoomNo);
        return false;
    }

    // The port is read at every call, so a port chosen in the options applies at once.
    const TCardWRLibrary::TWriteArgs args = {
        GbkText::EncodeLossy(QString::number(m_option.PortNumber())),
        GbkText::EncodeLossy(RoomNo),
        GbkText::EncodeLossy(u"000000000000"_s),
        GbkText::EncodeLossy(endStamp),
        GbkText::EncodeLossy(u"1"_s),
        GbkText::EncodeLossy(u"1"_s),
        GbkText::EncodeLossy(u"0"_s),
        GbkText::EncodeLossy(u"7319"_s),
        GbkText::EncodeLossy(card.IsCopy ? u"0"_s : u"1"_s),
    };
    const int result = m_library.W_Card(args);
    if (result != CardWROk) {
        m_log.WriteLog(u"发卡失败"_s + QString::number(result));
        return false;
    }
    // A write that reported success is only believed once the card says so; a failure here
    // fails the write, since the card is not what any answer or record would say.
    if (m_verifyAfterWrite && !ReadsBackAs(*cardNo))
        return false;
    CardNo = *cardNo;
    m_log.WriteLog(u"发卡成功,卡号为:"_s + QString::number(CardNo));
    return true;
}

bool TVeltraKandorDoorlock::ReadsBackAs(std::int64_t written)
{
    QString read;
    try {
        std::int64_t readNo = 0;
        if (ReadCard(readNo)) {
            if (readNo == written)
                return true;
            read = QString::number(readNo);
        } else {
            read = u"no card read"_s;
        }
    } catch (const DoorlockError&) {
        // A line that forms no card number is a card that reads back as something else.
        read = u"\""_s + m_cardDataLine + u"\""_s;
    }
    m_log.WriteLog(u"written but reads back differently: written "_s + QString::number(written) +
                   u", read "_s + read);
    return false;
}

bool TVeltraKandorDoorlock::ReadCard(std::int64_t& CardNo)
{
    const int result =
        m_library.R_Card(GbkText::EncodeLossy(QString::number(m_option.PortNumber())));
    // Still the line of the previous read at this point.
    m_log.WriteLog(u"Data="_s + m_cardDataLine);
    if (result != CardWROk) {
        m_log.WriteLog(u"读卡失败"_s + m_cardDataLine);
        return false;
    }
    m_cardDataLine = CardData::ReadFirstLine(CardDataFile);
    m_log.WriteLog(u"Data="_s + m_cardDataLine);
    const std::int64_t cardNo = CardData::CardNumberFromLine(m_cardDataLine);
    CardNo = cardNo;
    m_log.WriteLog(u"读卡成功,卡号为:"_s + QString::number(CardNo));
    return true;
}

bool TVeltraKandorDoorlock::EraseCard()
{
    const int result =
        m_library.L_Card(GbkText::EncodeLossy(QString::number(m_option.PortNumber())));
    const bool erased = result == CardWROk;
    m_log.WriteLog(erased ? u"注销成功"_s : u"注销失败"_s);
    return erased;
}

QString TVeltraKandorDoorlock::CardDataLine() const
{
    return m_cardDataLine;
}
