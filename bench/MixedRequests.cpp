/*
 * Builds the request texts of each kind in a mixed load and sets how many connections each kind
 * gets. IssueCard writes an XML request with the first `positions` children in order, using CR LF
 * for copies and LF for new cards, and Kinds fills new and copy with one text per room. ApplyMix
 * first sets every share to zero, then sets the shares named in the mix string.
 */
#include "MixedRequests.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace MixedRequests {
namespace {

// Line breaks vary on purpose: the log keeps a request whole, CR LF inside it included.
std::string Element(const std::string& name, const std::string& value, const char* lineBreak)
{
    // Each child is indented by four spaces and ends with the line break of its request.
    return "    <" + name + ">" + value + "</" + name + ">" + lineBreak;
}

// `positions` takes that many children from the start of the list; 11 is all of them.
std::string IssueCard(int room, bool copy, const std::string& checkIn, int positions)
{
    const char* lineBreak = copy ? "\r\n" : "\n";
    char roomNo[16];
    // Room 0 gives RoomNo "0801" and RegisterId "F000000"; room 12 gives "0813" and "F000012".
    std::snprintf(roomNo, sizeof roomNo, "%04d", 801 + room);
    char registration[16];
    std::snprintf(registration, sizeof registration, "F%06d", room);
    const std::vector<std::pair<std::string, std::string>> children = {
        {"RequestID", "faults"},
        {"RegisterId", registration},
        {"BuildingCode", "01"},
        {"FloorCode", "08"},
        {"RoomNo", roomNo},
        {"GuestName", "Fault Guest \xE5\xBC\xA0\xE4\xB8\x89"},
        {"CheckInDate", checkIn},
        {"CheckInTime", "14:00:00"},
        {"CheckOutDate", "2030-03-07"},
        {"CheckOutTime", "12:00:00"},
        {"IsCopy", copy ? "1" : "0"}};
    // The declaration and root element use the same line break as the children, so a copy is CR LF
    // throughout.
    std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + lineBreak +
                       "<DoorRequest type=\"IssueCard\">" + lineBreak;
    for (int i = 0; i < positions; ++i)
        text += Element(children[std::size_t(i)].first, children[std::size_t(i)].second, lineBreak);
    return text + "</DoorRequest>" + lineBreak;
}

// Always LF-separated, with only a RequestID child.
std::string Simple(const std::string& type)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DoorRequest type=\"" + type +
           "\">\n    <RequestID>faults</RequestID>\n</DoorRequest>\n";
}

} // namespace

std::vector<TKind> Kinds(int rooms)
{
    TKind issueNew{"new", true, true, {}, 16};
    TKind issueCopy{"copy", true, true, {}, 8};
    // At least one room is built, even for 0 or a negative count.
    for (int room = 0; room < std::max(rooms, 1); ++room) {
        issueNew.Texts.push_back(IssueCard(room, false, "2030-03-05", 11));
        issueCopy.Texts.push_back(IssueCard(room, true, "2030-03-05", 11));
    }
    TKind bad{"bad", false, false, {}, 6};
    bad.Texts = {
        "<DoorRequest type=\"ReadCard\"><RequestID>faults</RequestID></Door>",
        "<DoorRequest type=\"readcard\"><RequestID>faults</RequestID></DoorRequest>",
    };
    // The first text stops one child short, so IsCopy is left out; the second has month 13 and day
    // 45.
    TKind refused{"refused", true, false, {}, 6};
    refused.Texts = {
        IssueCard(0, false, "2030-03-05", 10),
        IssueCard(1, false, "2030-13-45", 11),
    };
    // The default shares 16, 8, 16, 12, 6, 6 are the same as the example mix in the header.
    return {issueNew,
            issueCopy,
            {"read", true, false, {Simple("ReadCard")}, 16},
            {"erase", true, false, {Simple("EraseCard")}, 12},
            bad,
            refused};
}

void ApplyMix(std::vector<TKind>& kinds, const std::string& mix)
{
    // Reset first, so a kind the mix leaves out ends with no connections.
    for (TKind& kind : kinds)
        kind.Share = 0;
    std::size_t begin = 0;
    while (begin < mix.size()) {
        // A trailing comma is tolerated: "new=1," ends with begin equal to the size. A leading
        // comma gives an empty item, which has no '=' and throws.
        std::size_t end = mix.find(',', begin);
        if (end == std::string::npos)
            end = mix.size();
        const std::string item = mix.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos)
            throw std::invalid_argument("--mix needs name=connections, not '" + item + "'");
        const std::string name = item.substr(0, equals);
        int share = -1;
        const char* first = item.data() + equals + 1;
        const char* last = item.data() + item.size();
        // The number must take the whole rest of the item: "new=16x" and "new=+1" fail to parse
        // fully, and "new=-1" parses but is rejected as below 0.
        const auto [at, error] = std::from_chars(first, last, share);
        if (error != std::errc() || at != last || share < 0 || share > 4096)
            throw std::invalid_argument("--mix: '" + item + "' needs 0 to 4096 connections");
        bool found = false;
        // If a name appears twice in the mix, the later value wins.
        for (TKind& kind : kinds) {
            if (kind.Name == name) {
                kind.Share = share;
                found = true;
            }
        }
        if (!found)
            throw std::invalid_argument("--mix: unknown kind '" + name +
                                        "' (new, copy, read, erase, bad, refused)");
    }
}

} // namespace MixedRequests
