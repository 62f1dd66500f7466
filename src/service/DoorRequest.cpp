#include "service/DoorRequest.h"

#include "core/DateTime.h"
#include "core/DoorlockError.h"
#include "core/SysOption.h"
#include "service/RequestDocument.h"

#include <cstdint>

using namespace Qt::Literals::StringLiterals;

namespace {

// A number in the usual decimal forms, blanks allowed around it: 1, -1, 2.5, .5, 1., 1e3 (and
// one line break at the very end). Read by hand rather than by a regular expression: the
// threads that read requests come and go, and mingw's Qt frees a thread's regular-expression
// stack wrongly when a thread ends (a crash on Windows).
bool IsDecimalNumber(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - from;
    };
    while (i < n && text[i] == u' ')
        ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype whole = digits();
    qsizetype fraction = 0;
    if (i < n && text[i] == u'.') {
        ++i;
        fraction = digits();
    }
    if (whole == 0 && fraction == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    while (i < n && text[i] == u' ')
        ++i;
    return i == n || (i == n - 1 && text[i] == u'\n');
}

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

TDoorRequest::TKind KindOf(const QString& type)
{
    if (type == u"IssueCard")
        return TDoorRequest::TKind::IssueCard;
    if (type == u"ReadCard")
        return TDoorRequest::TKind::ReadCard;
    if (type == u"EraseCard")
        return TDoorRequest::TKind::EraseCard;
    return TDoorRequest::TKind::None;
}

TDateTime ReadDateTime(const TRequestDocument& root, qsizetype datePos, qsizetype timePos)
{
    const QString text = root.ElementText(datePos) + u' ' + root.ElementText(timePos);
    return DateTime::StrToDateTime(text);
}

TCardIssue ReadCardIssue(const TRequestDocument& root, const TSysOption& sysOption)
{
    TCardIssue card;
    card.RegisterId = root.ElementText(RegisterIdPos);
    card.BuildingCode = root.ElementText(BuildingCodePos);
    card.FloorCode = root.ElementText(FloorCodePos);
    card.RoomNo = root.ElementText(RoomNoPos);
    card.GuestName = root.ElementText(GuestNamePos);
    // Negated in 64 bits: no int the settings could hold overflows.
    card.CheckIn = DateTime::AddMinutes(ReadDateTime(root, CheckInDatePos, CheckInTimePos),
                                        -std::int64_t{sysOption.DelayMinutes()});
    card.CheckOut = DateTime::AddMinutes(ReadDateTime(root, CheckOutDatePos, CheckOutTimePos),
                                         sysOption.DelayMinutes2());
    card.IsCopy = TDoorRequest::ReadCopyFlag(root.ElementText(IsCopyPos));
    return card;
}

} // namespace

TDoorRequest TDoorRequest::Read(const TRequestDocument& document, const TSysOption& sysOption)
{
    TDoorRequest request;
    request.Kind = KindOf(StripWhiteSpace(document.RootAttribute(u"type")));
    if (request.Kind == TKind::IssueCard)
        request.Card = ReadCardIssue(document, sysOption);
    return request;
}

TDoorRequest TDoorRequest::Identify(const TRequestDocument& document)
{
    TDoorRequest request;
    request.Kind = KindOf(StripWhiteSpace(document.RootAttribute(u"type")));
    if (request.Kind != TKind::IssueCard)
        return request;
    // Only to name the room in the log: a position that is missing or not text names nothing.
    const auto text = [&document](qsizetype position) {
        try {
            return document.ElementText(position);
        } catch (const DoorlockError&) {
            return QString();
        }
    };
    request.Card.BuildingCode = text(BuildingCodePos);
    request.Card.FloorCode = text(FloorCodePos);
    request.Card.RoomNo = text(RoomNoPos);
    return request;
}

bool TDoorRequest::ReadCopyFlag(const QString& text)
{
    if (IsDecimalNumber(text))
        return text.trimmed().toDouble() != 0.0;
    return text.compare(u"True", Qt::CaseInsensitive) == 0;
}
