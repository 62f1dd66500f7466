#include "doorlock/BridgeCardWR.h"

#include "doorlock/CardData.h"

#include <QFileInfo>

#include <algorithm>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// What a call that the bridge could not make returns: the library's code for a call that did
// nothing, so the driver reports the usual failure.
constexpr int NotCalled = 0;

// How long a bridge whose input was closed may take to end before it is killed.
constexpr int StopGraceMs = 2000;

// Wine turns a new process away while its server is ending (the last Wine process of a prefix
// gone a few seconds ago, or one just killed): a bridge that ends before it is ready is started
// again after a pause, growing to this, for as long as the start may take.
constexpr int FirstRestartPauseMs = 250;
constexpr int LongestRestartPauseMs = 1000;

// What Wine runs with, for the bridge and for making its prefix.
QStringList WineEnvironment(const QString& prefix)
{
    QStringList environment{u"WINEPREFIX="_s + prefix};
    // No console noise, and no offer to install Mono or Gecko when Wine makes the prefix.
    if (!qEnvironmentVariableIsSet("WINEDEBUG"))
        environment << u"WINEDEBUG=-all"_s;
    if (!qEnvironmentVariableIsSet("WINEDLLOVERRIDES"))
        environment << u"WINEDLLOVERRIDES=mscoree,mshtml="_s;
    return environment;
}

} // namespace

TBridgeCardWR::TBridgeCardWR(QString bridgePath, QString wineCommand,
                             const TEncoderSettings& settings, TLog log)
    : m_bridgePath(std::move(bridgePath)), m_wineCommand(std::move(wineCommand)),
      m_settings(settings), m_log(std::move(log)),
      m_prefix(settings.WinePrefix, m_wineCommand, WineEnvironment(settings.WinePrefix), m_log)
{
    // Wine needs seconds to start: it does so while the program starts its listener.
    Launch();
}

TBridgeCardWR::~TBridgeCardWR()
{
    if (m_process)
        m_process->Stop(StopGraceMs);
}

QString TBridgeCardWR::Description() const
{
    const QFileInfo bridge(m_bridgePath);
    const QString path = bridge.absolutePath() + u"/CardWR.dll through "_s + bridge.fileName();
    if (!UnderWine())
        return path;
    return path + u" ("_s + m_wineCommand + u", WINEPREFIX="_s + m_settings.WinePrefix + u')';
}

int TBridgeCardWR::W_Card(const TWriteArgs& args)
{
    if (const std::optional<int> result = Call("W_Card", QByteArrayList(args.begin(), args.end())))
        return *result;
    // The DLL had the call: the card may be on the encoder although the request fails. Its
    // number tells the desk which card to read back. (Rooms that form a card number are ASCII
    // digits; the driver writes no other.)
    const QString room = QString::fromLatin1(args[1]);
    const std::optional<std::int64_t> cardNo =
        CardData::CardNumber(QString::fromLatin1(args[3]), room);
    m_log(u"W_Card for room "_s + room + u" may have been written"_s +
          (cardNo ? u" as card "_s + QString::number(*cardNo) : QString()) +
          u": read the card on the encoder"_s);
    return NotCalled;
}

int TBridgeCardWR::R_Card(const QByteArray& port)
{
    return Call("R_Card", {port}).value_or(NotCalled);
}

int TBridgeCardWR::L_Card(const QByteArray& port)
{
    return Call("L_Card", {port}).value_or(NotCalled);
}

std::optional<int> TBridgeCardWR::Call(const QByteArray& name, const QByteArrayList& texts)
{
    const QString function = QString::fromLatin1(name);
    // One that ends before it is ready is the start's business (AwaitReady).
    if (m_ready && m_process->HasEnded())
        Replace(u"encoder bridge ended while idle"_s);
    if (!m_process)
        Launch();
    if (!m_ready && !AwaitReady())
        return NotCalled;

    if (!m_process->Write(BridgeProtocol::CallFrame(name, texts))) {
        Replace(u"encoder bridge stopped reading before "_s + function);
        return NotCalled;
    }
    // From here on the DLL may have made the call: without its answer the outcome is unknown.
    const int timeout = m_settings.CallTimeoutSeconds;
    const QDeadlineTimer deadline(std::chrono::seconds{timeout});
    BridgeProtocol::TFrame frame;
    switch (NextFrame(frame, deadline)) {
    case TWait::TimedOut:
        Replace(u"encoder bridge did not answer "_s + function + u" within "_s +
                QString::number(timeout) + u" s"_s);
        return std::nullopt;
    case TWait::Ended:
        Replace(u"encoder bridge ended during "_s + function);
        return std::nullopt;
    case TWait::Frame:
        break;
    }
    if (const std::optional<int> result = BridgeProtocol::AnswerResult(frame))
        return *result;
    if (frame.Type == BridgeProtocol::Error) {
        // A refused call leaves the stream in step: the bridge stays.
        m_log(u"encoder bridge refused "_s + function + u": "_s + QString::fromUtf8(frame.Payload));
        return NotCalled;
    }
    Replace(u"encoder bridge answered "_s + function + u" with a frame of type "_s +
            QString::number(int(frame.Type)));
    return std::nullopt;
}

void TBridgeCardWR::Launch()
{
    m_ready = false;
    m_received.clear();
    m_process.reset();
    // A missing prefix is made first; the bridge starts once it is there.
    if (m_prefix.Prepare() != TWinePrefix::TState::Ready)
        return;
    auto process = std::make_unique<TBridgeProcess>();
    QString error;
    const bool started = UnderWine() ? process->Start(m_wineCommand, {m_bridgePath},
                                                      WineEnvironment(m_settings.WinePrefix), error)
                                     : process->Start(m_bridgePath, {}, {}, error);
    if (!started) {
        m_log(u"cannot start the encoder bridge: "_s + error);
        m_process.reset();
        return;
    }
    m_process = std::move(process);
}

bool TBridgeCardWR::AwaitReady()
{
    const QDeadlineTimer deadline(std::chrono::seconds{m_settings.StartTimeoutSeconds});
    if (!m_process) {
        switch (m_prefix.Await(deadline)) {
        case TWinePrefix::TState::Making:
            m_log(u"Wine prefix "_s + m_settings.WinePrefix +
                  u" is still being made: the card call fails"_s);
            return false;
        case TWinePrefix::TState::Failed:
            return false; // said once, when it failed
        case TWinePrefix::TState::Ready:
            Launch();
            break;
        }
    }
    int pauseMs = FirstRestartPauseMs;
    bool refusalLogged = false;
    while (m_process) {
        BridgeProtocol::TFrame frame;
        switch (NextFrame(frame, deadline)) {
        case TWait::TimedOut:
            Replace(u"encoder bridge not ready within "_s +
                    QString::number(m_settings.StartTimeoutSeconds) + u" s"_s);
            return false;
        case TWait::Ended:
            if (!UnderWine() || deadline.remainingTime() <= pauseMs) {
                Replace(u"encoder bridge ended while starting"_s);
                return false;
            }
            if (!refusalLogged)
                m_log(u"Wine refused to start the bridge; trying again"_s);
            refusalLogged = true;
            m_process->Stop(StopGraceMs);
            std::this_thread::sleep_for(std::chrono::milliseconds{pauseMs});
            pauseMs = std::min(2 * pauseMs, LongestRestartPauseMs);
            Launch();
            continue;
        case TWait::Frame:
            break;
        }
        if (frame.Type == BridgeProtocol::Ready) {
            m_ready = true;
            return true;
        }
        // An Error frame: the DLL cannot be loaded or lacks a function.
        Replace(u"encoder bridge cannot use CardWR.dll: "_s + QString::fromUtf8(frame.Payload));
        return false;
    }
    return false;
}

TBridgeCardWR::TWait TBridgeCardWR::NextFrame(BridgeProtocol::TFrame& frame,
                                              const QDeadlineTimer& deadline)
{
    for (;;) {
        bool broken = false;
        if (std::optional<BridgeProtocol::TFrame> taken =
                BridgeProtocol::TakeFrame(m_received, broken)) {
            frame = std::move(*taken);
            return TWait::Frame;
        }
        if (broken)
            return TWait::Ended; // out of step: as good as gone
        switch (m_process->Read(m_received, deadline)) {
        case TBridgeProcess::TRead::Data:
            break;
        case TBridgeProcess::TRead::TimedOut:
            return TWait::TimedOut;
        case TBridgeProcess::TRead::Closed:
            return TWait::Ended;
        }
    }
}

void TBridgeCardWR::Replace(const QString& why)
{
    QString end;
    if (m_process) {
        // One that closed its output is ending: let it, so that its own end is logged.
        if (m_process->OutputClosed())
            m_process->Stop(StopGraceMs);
        else
            m_process->Kill();
        end = m_process->EndDescription();
    }
    m_log(why + u" ("_s + end + u"); a new bridge is started"_s);
    Launch();
}
