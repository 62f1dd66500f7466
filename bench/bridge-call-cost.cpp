// The cost of serving CardWR.dll through cardwr-bridge.exe under Wine, against the simulator
// called in-process (libCardWR.so), in a scratch folder:
//   - from creating the bridge to the first answered R_Card (Wine's start included);
//   - per call: the pipe round trip alone (a call the bridge refuses without entering the DLL),
//     and R_Card through the bridge against the same call in-process (Wine's file calls
//     included);
//   - encoder utilisation: back-to-back calls with the simulator's DelayMs, time in the DLL
//     over the whole time;
//   - the same DLL called in-process under Wine, with no bridge (cardwr-call-time.exe): what
//     a call costs when only the bridge and the pipe are taken away.
// Usage: bridge-call-cost <build dir> <wine command> <wine prefix> [calls] [delay calls]

#include "core/EncoderSettings.h"
#include "doorlock/BridgeCardWR.h"
#include "doorlock/BridgeProcess.h"
#include "doorlock/BridgeProtocol.h"
#include "doorlock/NativeCardWR.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct TSummary
{
    double Mean = 0, P50 = 0, P99 = 0;
};

TSummary Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    TSummary summary;
    for (double value : values)
        summary.Mean += value / double(values.size());
    summary.P50 = values[values.size() / 2];
    summary.P99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    return summary;
}

std::vector<double> TimeReads(TCardWRLibrary& library, int calls)
{
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        if (library.R_Card("1") != 1)
            std::fprintf(stderr, "R_Card failed\n");
        times.push_back(MsSince(start));
    }
    return times;
}

void Put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bridge-call-cost <build dir> <wine> <wine prefix> [calls]\n");
        return 2;
    }
    const QDir build(QDir(args[1]).absolutePath());
    const int calls = args.size() > 4 ? args[4].toInt() : 2000;
    const int busyCalls = args.size() > 5 ? args[5].toInt() : 25;

    QTemporaryDir work;
    QFile::copy(build.filePath(u"bin/cardwr-bridge.exe"_s), work.filePath(u"cardwr-bridge.exe"_s));
    QFile::copy(build.filePath(u"cardwr-dll/CardWR.dll"_s), work.filePath(u"CardWR.dll"_s));
    QFile::copy(build.filePath(u"bench/cardwr-call-time.exe"_s),
                work.filePath(u"cardwr-call-time.exe"_s));
    QDir::setCurrent(work.path());
    Put(u"EncoderCard.txt"_s, "0101+1+2024-03-07 12:00:00\r\n");

    TEncoderSettings settings;
    settings.WineCommand = args[2];
    settings.WinePrefix = args[3];
    const auto log = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };

    const auto created = Clock::now();
    TBridgeCardWR bridge(work.filePath(u"cardwr-bridge.exe"_s), settings.WineCommand, settings,
                         log);
    if (bridge.R_Card("1") != 1)
        return 1;
    const double firstMs = MsSince(created);

    TNativeCardWR native(build.filePath(u"bin/libCardWR.so"_s));
    TimeReads(native, calls / 10); // warm the file cache
    const TSummary inProcess = Summarise(TimeReads(native, calls));
    const TSummary bridged = Summarise(TimeReads(bridge, calls));

    // The round trip alone: a function the bridge does not know is refused before the DLL. Each
    // refusal also writes a line to the bridge's standard error, which is ours: send it to a
    // file, since Wine writes to a character device such as /dev/null far more slowly.
    std::vector<double> roundTrips;
    {
        TBridgeProcess process;
        QString error;
        process.Start(settings.WineCommand, {work.filePath(u"cardwr-bridge.exe"_s)},
                      {u"WINEPREFIX="_s + settings.WinePrefix, u"WINEDEBUG=-all"_s}, error);
        QByteArray received;
        bool broken = false;
        const QDeadlineTimer startDeadline(std::chrono::seconds{60});
        while (!BridgeProtocol::TakeFrame(received, broken) && !broken &&
               process.Read(received, startDeadline) == TBridgeProcess::TRead::Data) {
        }
        const QByteArray refused = BridgeProtocol::CallFrame("X_Card", {});
        for (int i = 0; i < calls; ++i) {
            const auto start = Clock::now();
            process.Write(refused);
            const QDeadlineTimer deadline(std::chrono::seconds{10});
            while (!BridgeProtocol::TakeFrame(received, broken) && !broken &&
                   process.Read(received, deadline) == TBridgeProcess::TRead::Data) {
            }
            roundTrips.push_back(MsSince(start));
        }
        process.Stop(2000);
    }
    const TSummary roundTrip = Summarise(roundTrips);

    // Utilisation: the DLL busy for DelayMs on every call, the calls back to back.
    const int delayMs = 200;
    Put(u"VeltraQuillon.ini"_s, "[Encoder]\r\nDelayMs=200\r\n");
    const auto busyStart = Clock::now();
    TimeReads(bridge, busyCalls);
    const double utilisation = 100.0 * busyCalls * delayMs / MsSince(busyStart);
    const auto nativeBusyStart = Clock::now();
    TimeReads(native, busyCalls);
    const double nativeUtilisation = 100.0 * busyCalls * delayMs / MsSince(nativeBusyStart);

    std::printf("start to first answered R_Card: %.0f ms\n", firstMs);
    std::printf("pipe round trip (refused call): mean %.3f ms, p50 %.3f, p99 %.3f\n",
                roundTrip.Mean, roundTrip.P50, roundTrip.P99);
    std::printf("R_Card in-process: mean %.3f ms, p50 %.3f, p99 %.3f (%d calls)\n", inProcess.Mean,
                inProcess.P50, inProcess.P99, calls);
    std::printf("R_Card through the bridge: mean %.3f ms, p50 %.3f, p99 %.3f\n", bridged.Mean,
                bridged.P50, bridged.P99);
    std::printf("bridge cost per call (mean, p50, p99 differences): %.3f, %.3f, %.3f ms\n",
                bridged.Mean - inProcess.Mean, bridged.P50 - inProcess.P50,
                bridged.P99 - inProcess.P99);
    std::printf("encoder utilisation with DelayMs=%d, %d calls back to back: %.2f %% through the "
                "bridge, %.2f %% in-process\n",
                delayMs, busyCalls, utilisation, nativeUtilisation);
    std::fflush(stdout);

    // The bridge gone: the DLL in a Windows process of its own, same folder, same Wine.
    QProcess direct;
    direct.setWorkingDirectory(work.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"WINEPREFIX"_s, settings.WinePrefix);
    environment.insert(u"WINEDEBUG"_s, u"-all"_s);
    direct.setProcessEnvironment(environment);
    direct.setProcessChannelMode(QProcess::ForwardedChannels);
    direct.start(settings.WineCommand, {work.filePath(u"cardwr-call-time.exe"_s),
                                        QString::number(calls), QString::number(busyCalls)});
    if (!direct.waitForFinished(-1) || direct.exitCode() != 0)
        std::fprintf(stderr, "cardwr-call-time.exe failed\n");
    return 0;
}
