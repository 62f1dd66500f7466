#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <memory>

struct TEncoderSettings;

// The lock maker's encoder library as the driver calls it: W_Card, R_Card and L_Card with
// NUL-free GBK texts; 1 is success, any other value a failure. How the library is reached is
// the implementation's business. Not thread-safe: the driver makes one call at a time.
class TCardWRLibrary
{
public:
    // W_Card's nine texts, in the library's order.
    using TWriteArgs = std::array<QByteArray, 9>;
    // Where an implementation reports what happened outside a call's result (the log).
    using TLog = std::function<void(const QString&)>;

    virtual ~TCardWRLibrary() = default;

    // Finds the library beside the program (programDir ends with a separator): CardWR.dll,
    // served by cardwr-bridge.exe (cardwr-bridge64.exe for a 64-bit DLL, where present),
    // started now, under Wine on Linux; else, on Linux only, libCardWR.so, loaded now.
    // Without one, every call fails; Problem() says why.
    static std::unique_ptr<TCardWRLibrary> Open(const QString& programDir,
                                                const TEncoderSettings& settings, TLog log);

    // Names the library in use, for the log.
    virtual QString Description() const = 0;
    // Why no card can be written, or empty when the library is there.
    virtual QString Problem() const { return {}; }

    virtual int W_Card(const TWriteArgs& args) = 0;
    virtual int R_Card(const QByteArray& port) = 0;
    virtual int L_Card(const QByteArray& port) = 0;
};
