#pragma once

#include <string>

// What a ReadCard must do besides the protocol, and nothing more: one R_Card on the encoder
// library that the program loads, R_card.txt read back, and six log entries, each opened,
// written and closed as the program's log writes them. The yardstick of the program's own cost
// per ReadCard. With dataBefore it also logs the "Data=" entry that the program writes before
// the card call (the line of the previous reading), seven entries as the program's. The encoder
// simulator keeps its files in the current folder.
// Not thread-safe: one server loop calls it.
class TCardReference
{
public:
    // Loads the library; throws std::runtime_error when it or R_Card cannot be had.
    TCardReference(const std::string& libraryPath, std::string logPath, bool dataBefore);
    ~TCardReference();
    TCardReference(const TCardReference&) = delete;
    TCardReference& operator=(const TCardReference&) = delete;

    // Reads the card for a request and gives the answer's text (without the terminator).
    std::string Serve(const std::string& request);

private:
    void Log(const std::string& text) const;

    using TReadCard = int (*)(const char* port);
    void* m_library = nullptr;
    TReadCard m_readCard = nullptr;
    std::string m_logPath;
    const bool m_dataBefore;
    std::string m_lastLine; // of the previous reading, for the "Data=" entry before the call
};
