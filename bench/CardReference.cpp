/*
 * Stands in for the work one ReadCard request costs apart from its protocol. A card function is
 * looked up in a library loaded at construction, the first line of R_card.txt is read back, and a
 * series of log entries is appended to the log file. Serve sets the order of those steps and
 * builds the XML answer; m_lastLine carries the previous successful reading from one Serve call to
 * the next.
 */
#include "CardReference.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The first line of the file, without its line end; empty when it cannot be read.
std::string FirstLine(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[512];
    // Reads one chunk of at most 512 bytes, so a first line longer than that comes back cut at the
    // chunk's end.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return {};
    std::string line(buffer, static_cast<std::size_t>(n));
    const std::size_t end = line.find_first_of("\r\n");
    return end == std::string::npos ? line : line.substr(0, end);
}

// "0801+1+2030-03-07 12:00:00" gives 2030030712000801: the end time's digits, then the room.
std::string CardNumber(const std::string& line)
{
    const std::size_t plus = line.find('+');
    const std::size_t stamp = line.rfind('+');
    // With fewer than two '+' signs, as in "0801+2030", plus and stamp meet and the number is "0".
    if (plus == std::string::npos || stamp == plus)
        return "0";
    std::string digits;
    // Takes at most 12 digits after the last '+', skipping separators, so "2030-03-07 12:00:00"
    // yields 203003071200.
    for (std::size_t i = stamp + 1; i < line.size() && digits.size() < 12; ++i) {
        if (std::isdigit(static_cast<unsigned char>(line[i])))
            digits.push_back(line[i]);
    }
    return digits + line.substr(0, plus);
}

} // namespace

TCardReference::TCardReference(const std::string& libraryPath, std::string logPath, bool dataBefore)
    : m_logPath(std::move(logPath)), m_dataBefore(dataBefore)
{
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here
    // rather than at the first card call; RTLD_LOCAL keeps its symbols from resolving other
    // libraries' references.
    m_library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
        throw std::runtime_error(std::string("cannot load the encoder library: ") + ::dlerror());
    m_readCard = reinterpret_cast<TReadCard>(::dlsym(m_library, "R_Card"));
    if (!m_readCard)
        throw std::runtime_error("the encoder library has no R_Card");
}

TCardReference::~TCardReference()
{
    if (m_library)
        ::dlclose(m_library);
}

void TCardReference::Log(const std::string& text) const
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    // The 20-character stamp with its trailing space fits in 32 bytes; strftime returns 0 when it
    // does not fit, leaving only the text.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    const std::string entry = std::string(stamp, length) + text + "\r\n";
    // The log is opened and closed for each entry, so each entry pays those calls; a log that
    // cannot be opened drops the entry silently.
    const int fd = ::open(m_logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
}

std::string TCardReference::Serve(const std::string& request)
{
    Log("\xE6\x94\xB6\xE5\x88\xB0\xE6\xB6\x88\xE6\x81\xAF: \r\n" + request);
    Log("\xE6\x89\xA7\xE8\xA1\x8C\xE6\x93\x8D\xE4\xBD\x9C->");
    if (m_dataBefore)
        Log("Data=" + m_lastLine);
    // The card call counts as a reading only when it returns exactly 1; any other value skips the
    // file and gives card number "0".
    const bool read = m_readCard("1") == 1;
    const std::string line = read ? FirstLine("R_card.txt") : std::string();
    const std::string cardNo = read ? CardNumber(line) : "0";
    // Without dataBefore the Data entry is always written after the call, empty when reading
    // failed; with it, only a successful reading logs a Data entry here.
    if (!m_dataBefore || read)
        Log("Data=" + line);
    if (read)
        m_lastLine = line;
    // Logs the outcome twice, once with a comma before the card number and once without.
    Log(read ? "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F," + cardNo
             : "\xE8\xAF\xBB\xE5\x8D\xA1\xE5\xA4\xB1\xE8\xB4\xA5");
    Log(read ? "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F" + cardNo
             : "\xE8\xAF\xBB\xE5\x8D\xA1\xE5\xA4\xB1\xE8\xB4\xA5");
    Log("\xE5\xAE\x8C\xE6\x88\x90\xE4\xB8\x80\xE6\xAC\xA1\xE6\x93\x8D\xE4\xBD\x9C");
    // The answer carries an empty RequestID and result code 200 when the card was read, 500
    // otherwise.
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + std::string(read ? "200" : "500") +
           "</ResultCode><ResultMessage>" +
           (read ? "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F"
                 : "\xE8\xAF\xBB\xE5\x8D\xA1\xE5\xA4\xB1\xE8\xB4\xA5") +
           "</ResultMessage><CardNo>" + cardNo + "</CardNo></DoorResponse>";
}
