#include "EncoderSimulator.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Relative on purpose: the encoder's files follow the caller's current directory.
constexpr const char* SettingsFile = "VeltraQuillon.ini";
constexpr const char* CardFile = "EncoderCard.txt";
constexpr const char* ReadResultFile = "R_card.txt";
constexpr const char* JournalFile = "CardWR.journal";

constexpr int Success = 1;
constexpr int Malformed = 0;
constexpr int BadPort = -1;
constexpr int NoCard = -2;
constexpr int BlankCard = -3;

// A slow encoder is useful for load tests; an hour-long one is a typo.
constexpr int MaxDelayMs = 60000;
// A hang only has to outlast the caller's patience, which is minutes at most.
constexpr int MaxHangMs = 600000;

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

std::optional<int> ParseInt(std::string_view text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

bool IsDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int DigitsValue(std::string_view digits)
{
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

bool IsPortText(std::string_view port)
{
    // Exactly the decimal texts 1 to 10: no sign, no blanks, no leading zero.
    return (port.size() == 1 && port[0] >= '1' && port[0] <= '9') || port == "10";
}

// A valid port where an encoder answers: a port left out of Ports is as silent as a wrong one.
bool AnswersOn(const std::optional<std::vector<int>>& ports, std::string_view port)
{
    if (!IsPortText(port))
        return false;
    return !ports || std::find(ports->begin(), ports->end(), DigitsValue(port)) != ports->end();
}

// "1, 3,10": every item a number, or nothing.
std::optional<std::vector<int>> ParsePorts(std::string_view value)
{
    std::vector<int> ports;
    while (!value.empty()) {
        const auto comma = std::min(value.find(','), value.size());
        const std::optional<int> port = ParseInt(Trim(value.substr(0, comma)));
        if (!port)
            return std::nullopt;
        ports.push_back(*port);
        value.remove_prefix(std::min(comma + 1, value.size()));
    }
    if (ports.empty())
        return std::nullopt;
    return ports;
}

// yyyymmddhhnn, a real calendar date (proleptic Gregorian) and a 24-hour clock time.
bool IsEndStamp(std::string_view stamp)
{
    if (stamp.size() != 12 || !IsDigits(stamp))
        return false;
    const int year = DigitsValue(stamp.substr(0, 4));
    const int month = DigitsValue(stamp.substr(4, 2));
    const int day = DigitsValue(stamp.substr(6, 2));
    const int hour = DigitsValue(stamp.substr(8, 2));
    const int minute = DigitsValue(stamp.substr(10, 2));
    if (year < 1 || month < 1 || month > 12 || hour > 23 || minute > 59)
        return false;
    static constexpr int daysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int lastDay = daysIn[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= lastDay;
}

// The room goes into a "+"-separated line of a text file: it must come back unchanged.
bool IsStorableRoom(std::string_view room)
{
    return room.find_first_of("+\r\n") == std::string_view::npos;
}

// The encoder's files lie in the caller's working folder, which other accounts of a desk's group
// may change too: a link, FIFO or folder under one of their names is neither followed nor waited
// on, and nothing larger than a settings file can be is read.
constexpr long MaxReadBytes = 1024 * 1024;

enum class Access
{
    Read,
    Update, // read and write, made when missing
    Append  // made when missing
};

enum class Opened
{
    File,
    Missing,
    Refused
};

#ifdef _WIN32
Opened OpenFile(const char* path, Access access, std::FILE*& file)
{
    const DWORD rights = access == Access::Read     ? GENERIC_READ
                         : access == Access::Append ? FILE_APPEND_DATA
                                                    : GENERIC_READ | GENERIC_WRITE;
    const HANDLE handle =
        CreateFileA(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    access == Access::Read ? OPEN_EXISTING : OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Opened::Missing
                                                                              : Opened::Refused;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return Opened::Refused;
    }
    const int flags = access == Access::Read     ? _O_RDONLY | _O_BINARY
                      : access == Access::Append ? _O_APPEND | _O_BINARY
                                                 : _O_BINARY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd == -1) {
        CloseHandle(handle);
        return Opened::Refused;
    }
    file = _fdopen(fd, access == Access::Read ? "rb" : access == Access::Append ? "ab" : "r+b");
    if (file == nullptr) {
        _close(fd);
        return Opened::Refused;
    }
    return Opened::File;
}

bool CutAt(std::FILE* file, long size)
{
    return _chsize_s(_fileno(file), size) == 0;
}
#else
Opened OpenFile(const char* path, Access access, std::FILE*& file)
{
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= access == Access::Read     ? O_RDONLY
             : access == Access::Append ? O_WRONLY | O_APPEND | O_CREAT
                                        : O_RDWR | O_CREAT;
    const int fd = ::open(path, flags, 0666);
    if (fd == -1)
        return errno == ENOENT ? Opened::Missing : Opened::Refused;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Opened::Refused;
    }
    file = ::fdopen(fd, access == Access::Read ? "rb" : access == Access::Append ? "ab" : "r+b");
    if (file == nullptr) {
        ::close(fd);
        return Opened::Refused;
    }
    return Opened::File;
}

bool CutAt(std::FILE* file, long size)
{
    return ::ftruncate(::fileno(file), size) == 0;
}
#endif

// The whole file: Missing leaves content empty.
Opened ReadWhole(const char* path, std::string& content)
{
    content.clear();
    std::FILE* file = nullptr;
    const Opened opened = OpenFile(path, Access::Read, file);
    if (opened != Opened::File)
        return opened;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        content.append(chunk, got);
        if (content.size() > size_t(MaxReadBytes))
            break;
    }
    const bool failed = std::ferror(file) != 0 || content.size() > size_t(MaxReadBytes);
    std::fclose(file);
    return failed ? Opened::Refused : Opened::File;
}

// Missing file: true with an empty line. Present but unreadable: false.
bool ReadFirstLine(const char* path, std::string& line)
{
    std::string content;
    const Opened opened = ReadWhole(path, content);
    line = content.substr(0, std::min(content.find('\n'), content.size()));
    line.erase(std::min(line.find('\r'), line.size()));
    return opened != Opened::Refused;
}

// Overwrites the file in place and then cuts it to the new length. Neither a side file with a
// rename nor a truncation to zero first: on ext4 both make the close wait for the data to reach
// the disk, a cost the real library's plain writes do not have. The caller reads the file only
// after the call has returned.
bool ReplaceFile(const char* path, std::string_view content)
{
    std::FILE* file = nullptr;
    if (OpenFile(path, Access::Update, file) != Opened::File)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                         std::fflush(file) == 0 && CutAt(file, long(content.size()));
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

// Keeps every journal entry on one line with "|" as the only separator.
void AppendEscaped(std::string& out, const char* text)
{
    if (text == nullptr) {
        out += "\\N";
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '\\':
            out += "\\\\";
            break;
        case '|':
            out += "\\|";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += *p;
        }
    }
}

void Journal(const char* function, std::initializer_list<const char*> args, int result)
{
    std::string line = function;
    for (const char* arg : args) {
        line += '|';
        AppendEscaped(line, arg);
    }
    // snprintf rather than std::to_string: the latter would export a libstdc++ table symbol.
    char number[16];
    std::snprintf(number, sizeof number, "|%d\r\n", result);
    line += number;

    // One unbuffered write per entry: with append mode, lines from other processes that
    // share the directory do not interleave within a line.
    std::FILE* file = nullptr;
    if (OpenFile(JournalFile, Access::Append, file) != Opened::File)
        return;
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

void Delay(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

EncoderSimulator::Settings EncoderSimulator::LoadSettings()
{
    Settings settings;
    std::string content;
    if (ReadWhole(SettingsFile, content) != Opened::File)
        return settings;
    std::istringstream in(content);

    bool inEncoder = false;
    std::set<std::string> seen; // keys read so far, in lower case
    std::string raw;
    bool firstLine = true;
    while (std::getline(in, raw)) {
        std::string_view line = raw;
        if (firstLine && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3); // saved by an editor that marks UTF-8
        firstLine = false;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            inEncoder = close != std::string_view::npos &&
                        EqualsIgnoringCase(Trim(line.substr(1, close - 1)), "Encoder");
            continue;
        }
        const auto equals = line.find('=');
        if (!inEncoder || equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);

        // The first occurrence of a key counts; a value that is not a number is ignored.
        std::string lowerKey(key);
        std::transform(lowerKey.begin(), lowerKey.end(), lowerKey.begin(), AsciiLower);
        if (!seen.insert(lowerKey).second)
            continue;
        if (lowerKey == "cardpresent") {
            if (const auto number = ParseInt(value))
                settings.CardPresent = *number != 0;
        } else if (lowerKey == "result") {
            settings.Result = ParseInt(value);
        } else if (lowerKey == "delayms") {
            if (const auto number = ParseInt(value))
                settings.DelayMs = std::clamp(*number, 0, MaxDelayMs);
        } else if (lowerKey == "cardline") {
            settings.CardLine = std::string(value);
        } else if (lowerKey == "crash") {
            if (const auto number = ParseInt(value))
                settings.Crash = *number != 0;
        } else if (lowerKey == "hangms") {
            if (const auto number = ParseInt(value))
                settings.HangMs = std::clamp(*number, 0, MaxHangMs);
        } else if (lowerKey == "faultaftercall") {
            if (const auto number = ParseInt(value))
                settings.FaultAfterCall = *number != 0;
        } else if (lowerKey == "printline") {
            settings.PrintLine = std::string(value);
        } else if (lowerKey == "ports") {
            settings.Ports = ParsePorts(value);
        }
    }
    return settings;
}

int EncoderSimulator::Write(const Settings& settings, const WriteArguments& args)
{
    if (std::find(args.begin(), args.end(), nullptr) != args.end())
        return Malformed;
    if (!AnswersOn(settings.Ports, args[0]))
        return BadPort;
    const std::string_view room = args[1], stamp = args[3], kind = args[8];
    if (!IsStorableRoom(room) || !IsEndStamp(stamp) || (kind != "0" && kind != "1"))
        return Malformed;
    if (!settings.CardPresent)
        return NoCard;

    // The card carries what a read reports: room+kind+yyyy-mm-dd hh:nn:00.
    std::string card;
    card.append(room).append("+").append(kind).append("+");
    card.append(stamp.substr(0, 4)).append("-").append(stamp.substr(4, 2)).append("-");
    card.append(stamp.substr(6, 2)).append(" ").append(stamp.substr(8, 2)).append(":");
    card.append(stamp.substr(10, 2)).append(":00\r\n");
    return ReplaceFile(CardFile, card) ? Success : Malformed;
}

int EncoderSimulator::ReachCard(const Settings& settings, const char* port)
{
    if (port == nullptr)
        return Malformed;
    if (!AnswersOn(settings.Ports, port))
        return BadPort;
    return settings.CardPresent ? Success : NoCard;
}

int EncoderSimulator::Read(const Settings& settings, const char* port)
{
    if (const int reached = ReachCard(settings, port); reached != Success)
        return reached;
    std::string card;
    if (!ReadFirstLine(CardFile, card))
        return Malformed;
    if (card.empty())
        return BlankCard;
    const std::string& line = settings.CardLine ? *settings.CardLine : card;
    return ReplaceFile(ReadResultFile, line + "\r\n") ? Success : Malformed;
}

int EncoderSimulator::Erase(const Settings& settings, const char* port)
{
    if (const int reached = ReachCard(settings, port); reached != Success)
        return reached;
    return ReplaceFile(CardFile, {}) ? Success : Malformed;
}

// Faults of a vendor library that its caller must survive: a call that returns only after the
// caller has given up, or one that takes the process down (no result, so no journal line).
void EncoderSimulator::Misbehave(const Settings& settings)
{
    Delay(settings.HangMs);
    if (settings.Crash)
        std::abort();
}

template <typename Action>
int EncoderSimulator::Serve(const char* function, std::initializer_list<const char*> args,
                            Action action)
{
    std::lock_guard lock(m_mutex);
    const Settings settings = LoadSettings();
    if (!settings.FaultAfterCall)
        Misbehave(settings);
    Delay(settings.DelayMs);
    const int result = settings.Result ? *settings.Result : action(settings);
    Journal(function, args, result);
    if (settings.PrintLine) {
        std::printf("%s\n", settings.PrintLine->c_str());
        std::fflush(stdout);
    }
    if (settings.FaultAfterCall)
        Misbehave(settings);
    return result;
}

int EncoderSimulator::WriteCard(const WriteArguments& args)
{
    return Serve("W_Card",
                 {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]},
                 [&](const Settings& settings) { return Write(settings, args); });
}

int EncoderSimulator::ReadCard(const char* port)
{
    return Serve("R_Card", {port}, [&](const Settings& settings) { return Read(settings, port); });
}

int EncoderSimulator::EraseCard(const char* port)
{
    return Serve("L_Card", {port}, [&](const Settings& settings) { return Erase(settings, port); });
}
