#include "doorlock/WinePrefix.h"

#include <QDir>
#include <QFileInfo>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// How often a waiting caller looks whether wineboot has finished.
constexpr int PollMs = 50;

} // namespace

TWinePrefix::TWinePrefix(QString path, QString wineCommand, QStringList environment, TLog log)
    : m_path(std::move(path)), m_wineCommand(std::move(wineCommand)),
      m_environment(std::move(environment)), m_log(std::move(log))
{}

TWinePrefix::TState TWinePrefix::Prepare()
{
    // Without Wine (on Windows) there is nothing to make.
    if (m_wineCommand.isEmpty())
        return m_state = TState::Ready;
    if (m_state == TState::Making && m_wineboot->HasEnded())
        Finish();
    if (m_state == TState::Making)
        return m_state;
    // A folder there is a prefix to Wine, which completes one that is not up to date itself.
    if (QFileInfo::exists(m_path))
        return m_state = TState::Ready;
    // Failed once: logged once. Whoever makes it by hand makes it Ready above.
    if (m_state != TState::Failed)
        Start();
    return m_state;
}

TWinePrefix::TState TWinePrefix::Await(const QDeadlineTimer& deadline)
{
    while (Prepare() == TState::Making && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds{PollMs});
    return m_state;
}

void TWinePrefix::Start()
{
    // Wine makes the prefix's own folder, not the ones above it.
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        Fail(u"its folder cannot be made"_s);
        return;
    }
    m_log(u"Wine prefix "_s + m_path + u" is missing: making it for the encoder bridge"_s);
    m_clock.start();
    m_wineboot = std::make_unique<TBridgeProcess>();
    QString error;
    // Run from the folder the prefix is made in, which the account owns: Wine looks for a
    // program it is given by name in the working folder first, and the program's own working
    // folder is the shared data folder.
    if (!m_wineboot->Start(m_wineCommand, {u"wineboot"_s, u"-i"_s}, m_environment, error,
                           QFileInfo(m_path).absolutePath())) {
        m_wineboot.reset();
        Fail(error);
        return;
    }
    m_state = TState::Making;
}

void TWinePrefix::Finish()
{
    const QString end = m_wineboot->EndDescription();
    m_wineboot.reset();
    if (end != u"exit code 0"_s) {
        Fail(u"wineboot ended with "_s + end);
        return;
    }
    m_state = TState::Ready;
    m_log(u"Wine prefix "_s + m_path + u" made in "_s +
          QString::number(double(m_clock.elapsed()) / 1000, 'f', 1) + u" s"_s);
}

void TWinePrefix::Fail(const QString& why)
{
    m_state = TState::Failed;
    m_log(u"cannot make the Wine prefix "_s + m_path + u" ("_s + why +
          u"); make it by hand as the program's account: WINEPREFIX='"_s + m_path + u"' "_s +
          m_wineCommand + u" wineboot -i"_s);
}
