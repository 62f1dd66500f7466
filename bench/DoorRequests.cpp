/*
 * Builds the XML request texts the load generator sends, by plain string concatenation. Element
 * writes one indented child line, and Request wraps the children in the XML declaration and a
 * DoorRequest element carrying the type attribute. ForType picks among the three builders by name.
 */
#include "DoorRequests.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace DoorRequests {
namespace {

std::string Element(const std::string& name, const std::string& value)
{
    return "    <" + name + ">" + value + "</" + name + ">\n";
}

std::string Request(const std::string& type, const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DoorRequest type=\"" + type + "\">\n" +
           children + "</DoorRequest>\n";
}

} // namespace

std::string ReadCard()
{
    // Every built-in request carries the same RequestID, "bench".
    return Request("ReadCard", Element("RequestID", "bench"));
}

std::string EraseCard()
{
    return Request("EraseCard", Element("RequestID", "bench"));
}

std::string IssueCard(int roomIndex)
{
    char room[16];
    // Index 0 gives room "0801" and registration "B000000"; index 12 gives "0813" and "B000012".
    std::snprintf(room, sizeof room, "%04d", 801 + roomIndex);
    char registration[16];
    std::snprintf(registration, sizeof registration, "B%06d", roomIndex);
    // Positions 0 to 10; the stay lies in the future so the card end is always valid.
    return Request("IssueCard",
                   Element("RequestID", "bench") + Element("RegisterId", registration) +
                       Element("BuildingCode", "01") + Element("FloorCode", "08") +
                       Element("RoomNo", room) +
                       Element("GuestName", "Bench Guest \xE5\xBC\xA0\xE4\xB8\x89") +
                       Element("CheckInDate", "2030-03-05") + Element("CheckInTime", "14:00:00") +
                       Element("CheckOutDate", "2030-03-07") + Element("CheckOutTime", "12:00:00") +
                       Element("IsCopy", "0"));
}

std::vector<std::string> ForType(const std::string& type, int rooms)
{
    if (type == "ReadCard")
        return {ReadCard()};
    if (type == "EraseCard")
        return {EraseCard()};
    if (type == "IssueCard") {
        std::vector<std::string> texts;
        // A rooms value below 1 still gives one text, for room 0801.
        for (int i = 0; i < std::max(rooms, 1); ++i)
            texts.push_back(IssueCard(i));
        return texts;
    }
    throw std::invalid_argument("unknown request type '" + type +
                                "' (ReadCard, IssueCard or EraseCard)");
}

} // namespace DoorRequests
