/*
 * Stops the given processes with SIGSTOP as soon as the object is built, then starts a watchdog
 * thread that sends each of them SIGCONT once Resume sets m_done or two minutes pass. Resume joins
 * that thread and reports which of the two released them; a second call only returns the stored
 * answer.
 */
#include "PausedProcesses.h"

#include "support/ChildPids.h"

#include <QFile>

#include <chrono>
#include <csignal>

TPausedProcesses::TPausedProcesses(std::vector<pid_t> pids) : m_pids(std::move(pids))
{
    for (const pid_t pid : m_pids)
        ::kill(pid, SIGSTOP);
    m_watchdog = std::thread([this] {
        std::unique_lock lock(m_mutex);
        if (!m_resumed.wait_for(lock, std::chrono::minutes(2), [this] { return m_done; }))
            m_byWatchdog = true;
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGCONT);
    });
}

bool TPausedProcesses::Resume()
{
    if (m_watchdog.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_resumed.notify_all();
        m_watchdog.join();
    }
    return m_byWatchdog;
}

std::vector<pid_t> TPausedProcesses::ServerProcesses(const QString& dataDir)
{
    QFile pidFile(dataDir + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return {};
    // The first line of postmaster.pid holds the postmaster's process id; an unreadable or
    // non-numeric line gives 0, and so an empty list.
    const pid_t postmaster = QString::fromLatin1(pidFile.readLine()).trimmed().toInt();
    if (postmaster <= 0)
        return {};
    std::vector<pid_t> pids{postmaster};
    for (const pid_t child : ChildPids(postmaster, false))
        pids.push_back(child);
    return pids;
}
