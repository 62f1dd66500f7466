/*
 * Builds the DoorRequest text: an XML declaration, the root with its escaped type attribute, one
 * indented element per value on its own line, and the closing tag. Every value and the type go
 * through Escaped, which looks up each character in a small table of references.
 */
#include "service/DoorRequestText.h"

#include <algorithm>
#include <iterator>

using namespace Qt::Literals::StringLiterals;

namespace {

QString Element(QStringView name, QStringView value)
{
    // Example: Element(u"RoomNo", u"A&B") gives "    <RoomNo>A&amp;B</RoomNo>" and a line break;
    // the name itself is not escaped.
    return u"    <"_s + name + u'>' + TDoorRequestText::Escaped(value) + u"</"_s + name + u">\n"_s;
}

QString Opening(QStringView type)
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DoorRequest type=\""_s +
           TDoorRequestText::Escaped(type) + u"\">\n"_s;
}

constexpr QStringView Closing = u"</DoorRequest>\n";

struct TReference
{
    char16_t Character;
    QStringView Text;
};

// Escaping the double quote keeps a value from ending the type attribute early; the apostrophe is
// escaped as well, though no attribute here is quoted with it.
constexpr TReference References[] = {
    {u'&', u"&amp;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}, {u'"', u"&quot;"}, {u'\'', u"&apos;"}};

} // namespace

QString TDoorRequestText::IssueCard(QStringView requestId, const TIssueCardFields& fields)
{
    // Positions 0 to 10, in this order.
    return Opening(u"IssueCard") + Element(u"RequestID", requestId) +
           Element(u"RegisterId", fields.RegisterId) +
           Element(u"BuildingCode", fields.BuildingCode) + Element(u"FloorCode", fields.FloorCode) +
           Element(u"RoomNo", fields.RoomNo) + Element(u"GuestName", fields.GuestName) +
           Element(u"CheckInDate", fields.CheckInDate) +
           Element(u"CheckInTime", fields.CheckInTime) +
           Element(u"CheckOutDate", fields.CheckOutDate) +
           Element(u"CheckOutTime", fields.CheckOutTime) + Element(u"IsCopy", fields.IsCopy) +
           Closing;
}

QString TDoorRequestText::Operation(QStringView type, QStringView requestId)
{
    return Opening(type) + Element(u"RequestID", requestId) + Closing;
}

QString TDoorRequestText::Escaped(QStringView value)
{
    QString escaped;
    // Reserved at the unescaped size; each reference grows the text beyond it.
    escaped.reserve(value.size());
    for (const QChar c : value) {
        const auto* reference = std::find_if(
            std::begin(References), std::end(References),
            [c](const TReference& candidate) { return candidate.Character == c.unicode(); });
        if (reference != std::end(References))
            escaped += reference->Text;
        else
            escaped += c;
    }
    return escaped;
}
