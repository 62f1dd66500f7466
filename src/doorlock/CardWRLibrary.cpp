#include "doorlock/CardWRLibrary.h"

#include "core/DoorlockError.h"
#include "doorlock/NativeCardWR.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the program has when no encoder library can be used: every call fails, so nothing
// pretends to have written, read or erased a card.
class TMissingCardWR : public TCardWRLibrary
{
public:
    explicit TMissingCardWR(QString problem) : m_problem(std::move(problem)) {}

    QString Description() const override { return u"none"_s; }
    QString Problem() const override { return m_problem; }
    // 0: the library's own code for a call that did nothing.
    int W_Card(const TWriteArgs&) override { return 0; }
    int R_Card(const QByteArray&) override { return 0; }
    int L_Card(const QByteArray&) override { return 0; }

private:
    const QString m_problem;
};

} // namespace

std::unique_ptr<TCardWRLibrary> TCardWRLibrary::Open(const QString& programDir)
{
    const QString native = programDir + u"libCardWR.so"_s;
    if (!QFileInfo::exists(native)) {
        return std::make_unique<TMissingCardWR>(
            u"no encoder library: put CardWR.dll or libCardWR.so beside the program"_s);
    }
    try {
        return std::make_unique<TNativeCardWR>(native);
    } catch (const DoorlockError& error) {
        return std::make_unique<TMissingCardWR>(u"encoder library unusable: "_s +
                                                error.message());
    }
}
