#pragma once

#include <array>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One simulated card encoder with one card slot. Its state lives in files of the process's
// current working directory, so a test or an integrator can prepare and inspect it by hand:
//   VeltraQuillon.ini  [Encoder] settings, read afresh at every call
//   EncoderCard.txt    the card on the encoder (missing or empty first line: a blank card)
//   R_card.txt         what a successful read leaves for the caller
//   CardWR.journal     one line per call: name|arguments...|result
// Thread-safe: one call at a time, as one physical encoder would serve them.
class EncoderSimulator
{
public:
    using WriteArguments = std::array<const char*, 9>;

    int WriteCard(const WriteArguments& args);
    int ReadCard(const char* port);
    int EraseCard(const char* port);

private:
    struct Settings
    {
        bool CardPresent = true;
        std::optional<int> Result;
        int DelayMs = 0;
        std::optional<std::string> CardLine;
        bool Crash = false;
        int HangMs = 0;
        // Crash and HangMs strike after the call did its work, not before.
        bool FaultAfterCall = false;
        // A line every call prints on the standard output, as some vendors' libraries do.
        std::optional<std::string> PrintLine;
        // The ports where an encoder answers; unset: every valid port.
        std::optional<std::vector<int>> Ports;
    };

    static Settings LoadSettings();
    static int Write(const Settings& settings, const WriteArguments& args);
    // Success when a card lies on an encoder at the port, otherwise the call's failure.
    static int ReachCard(const Settings& settings, const char* port);
    static int Read(const Settings& settings, const char* port);
    static int Erase(const Settings& settings, const char* port);
    static void Misbehave(const Settings& settings);
    // Runs one call: its faults, delay and printed line around action's result, journaled.
    template <typename Action>
    int Serve(const char* function, std::initializer_list<const char*> args, Action action);

    std::mutex m_mutex;
};
