#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

// Processes stopped with SIGSTOP, as a server that hangs would be, and let go again with
// SIGCONT on Resume or destruction. A watchdog lets them go after two minutes in any case, so
// that a test that never returns cannot leave them stopped. Tests that stop processes of the
// shared PostgreSQL test server take the CTest lock postgres_processes: a test's SIGCONT would
// wake another test's stopped processes too.
// Resume and the destructor on the thread that made it; the watchdog is its own thread.
class TPausedProcesses
{
public:
    explicit TPausedProcesses(std::vector<pid_t> pids);
    ~TPausedProcesses() { Resume(); }
    TPausedProcesses(const TPausedProcesses&) = delete;
    TPausedProcesses& operator=(const TPausedProcesses&) = delete;

    // How many processes were stopped.
    std::size_t Count() const { return m_pids.size(); }
    // Lets them go now; true when the watchdog had already done so.
    bool Resume();

    // A PostgreSQL server's postmaster (from postmaster.pid in its data folder) and every
    // process it started; empty when the server is not running there.
    static std::vector<pid_t> ServerProcesses(const QString& dataDir);

private:
    const std::vector<pid_t> m_pids;
    std::mutex m_mutex;
    std::condition_variable m_resumed;
    bool m_done = false;       // guarded by m_mutex
    bool m_byWatchdog = false; // guarded by m_mutex until the watchdog is joined
    std::thread m_watchdog;
};
