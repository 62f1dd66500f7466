// The CardWR.dll beside this program called in-process under Wine, with no bridge and no pipe:
// what is left of a call through cardwr-bridge.exe once the bridge is taken away. Run in the
// encoder's scratch folder (the simulator's files follow the current folder); bridge-call-cost
// runs it there. Windows only; built with mingw-w64 like the simulator's DLL.
//   cardwr-call-time.exe <calls> <delay calls>
// Prints one line per measure, times in ms:
//   R_Card DelayMs=0: the simulator's file work alone, under Wine
//   the simulator's own wait, alone (the same std::this_thread::sleep_for, DelayMs=200)
//   R_Card DelayMs=200: file work and wait together, and the encoder's utilisation

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using PortFn = int(__stdcall*)(const char*);
using Clock = std::chrono::steady_clock;

constexpr int DelayMs = 200;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Report(const char* what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double time : times)
        sum += time;
    std::printf("%s: mean %.3f ms, p50 %.3f, p99 %.3f, max %.3f (%zu)\n", what,
                sum / double(times.size()), times[times.size() / 2],
                times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back(),
                times.size());
}

bool WriteSettings(int delayMs)
{
    std::FILE* file = std::fopen("VeltraQuillon.ini", "wb");
    if (file == nullptr)
        return false;
    std::fprintf(file, "[Encoder]\r\nDelayMs=%d\r\n", delayMs);
    return std::fclose(file) == 0;
}

std::vector<double> TimeReads(PortFn read, int calls)
{
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        if (read("1") != 1)
            std::fprintf(stderr, "R_Card failed\n");
        times.push_back(MsSince(start));
    }
    return times;
}

// The DLL beside this program, as the bridge loads it.
HMODULE LoadBeside()
{
    wchar_t path[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash == nullptr)
        return nullptr;
    wcscpy(slash + 1, L"CardWR.dll");
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int delayCalls = argc > 2 ? std::atoi(argv[2]) : 25;
    const HMODULE library = LoadBeside();
    const auto read = library ? reinterpret_cast<PortFn>(
                                    reinterpret_cast<void (*)()>(GetProcAddress(library, "R_Card")))
                              : nullptr;
    if (read == nullptr || calls < 1 || delayCalls < 1) {
        std::fprintf(stderr, "usage: cardwr-call-time.exe <calls> <delay calls>, with CardWR.dll "
                             "beside it\n");
        return 2;
    }

    if (!WriteSettings(0))
        return 1;
    TimeReads(read, calls / 10); // warm the file cache
    Report("R_Card DelayMs=0 under Wine, no bridge", TimeReads(read, calls));

    std::vector<double> waits;
    for (int i = 0; i < delayCalls; ++i) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
        waits.push_back(MsSince(start));
    }
    Report("sleep_for(200 ms) alone under Wine", waits);

    if (!WriteSettings(DelayMs))
        return 1;
    const auto busyStart = Clock::now();
    Report("R_Card DelayMs=200 under Wine, no bridge", TimeReads(read, delayCalls));
    std::printf("utilisation under Wine, no bridge: %.2f %%\n",
                100.0 * delayCalls * DelayMs / MsSince(busyStart));
    return 0;
}
