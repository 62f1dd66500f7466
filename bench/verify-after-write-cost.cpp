// What [Encoder] VerifyAfterWrite=1 adds to each card: the same cards written through the
// encoder driver over the simulator's libCardWR.so, without and with the read-back, in a scratch
// folder (the simulator's files follow the current folder).
//   verify-after-write-cost [--bin <folder with libCardWR.so>] [--cards N] [--delay-ms D]
// DelayMs is the simulator's time per call; 0 leaves only the library's and the driver's work.
#include "core/DateTime.h"
#include "core/EncoderSettings.h"
#include "core/LogFile.h"
#include "core/Option.h"
#include "doorlock/CardWRLibrary.h"
#include "doorlock/VeltraKandorDoorlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

void Report(const char* what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (const double time : times)
        sum += time;
    std::printf("%s: mean %.3f ms, p50 %.3f, p99 %.3f, max %.3f (%zu cards)\n", what,
                sum / double(times.size()), times[times.size() / 2],
                times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back(),
                times.size());
}

// False when a card failed: the figure would then not be a card's cost.
bool TimeCards(TVeltraKandorDoorlock& doorlock, int cards, std::vector<double>& times)
{
    const TDateTime start = DateTime::EncodeDateTime(2024, 3, 5, 14, 0, 0);
    const TDateTime end = DateTime::EncodeDateTime(2024, 3, 7, 12, 0, 0);
    QElapsedTimer timer;
    for (int i = 0; i < cards; ++i) {
        std::int64_t cardNo = 0;
        timer.start();
        if (!doorlock.WriteCard({u"A"_s, u"01"_s, u"0101"_s, u"guest"_s, start, end, false},
                                cardNo))
            return false;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QString binDir = QCoreApplication::applicationDirPath() + u"/../bin"_s;
    int cards = 1000;
    int delayMs = 0;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--bin")
            binDir = arguments[i + 1];
        else if (arguments[i] == u"--cards")
            cards = arguments[i + 1].toInt();
        else if (arguments[i] == u"--delay-ms")
            delayMs = arguments[i + 1].toInt();
    }
    if (cards < 1) {
        std::fprintf(stderr, "--cards needs a number above 0\n");
        return 2;
    }
    DateTime::FixProcessFormats(TFormatSettings::Fixed());

    const QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path()))
        return 1;
    QFile settings(u"VeltraQuillon.ini"_s);
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write("[Encoder]\r\nDelayMs=" + QByteArray::number(delayMs) + "\r\n") < 0)
        return 1;
    settings.close();

    const auto library = TCardWRLibrary::Open(QDir(binDir).absolutePath() + u'/',
                                              TEncoderSettings(), [](const QString&) {});
    if (!library->Problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(library->Problem()));
        return 1;
    }
    TOption option(scratch.filePath(u"Option.ini"_s));
    option.SetPortName(u"COM1"_s);
    TLogFile log(scratch.filePath(u"bench.LOG"_s));
    TVeltraKandorDoorlock doorlock(option, log, *library);

    std::printf("%s, DelayMs=%d\n", qPrintable(library->Description()), delayMs);
    for (const bool verify : {false, true}) {
        doorlock.SetVerifyAfterWrite(verify);
        std::vector<double> times;
        if (!TimeCards(doorlock, cards, times)) {
            std::fprintf(stderr, "a card failed\n");
            return 1;
        }
        Report(verify ? "VerifyAfterWrite=1" : "VerifyAfterWrite=0", times);
    }
    return 0;
}
