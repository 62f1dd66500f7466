#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// A child program with its standard input and output piped to this process (its standard
// error is ours), started with fork and exec: Qt 6.4's QProcess starts children with a
// vfork-style clone that ThreadSanitizer aborts on. The child is tied to its starter: on Linux it
// is killed when the thread that started it ends (so start it from a thread that lives as long as
// the child should), on Windows when this process ends (a job object). The child is always
// reaped: Kill and the destructor wait for it, so none is left a zombie. Not thread-safe.
class TBridgeProcess
{
public:
    enum class TRead
    {
        Data,     // bytes were appended
        TimedOut, // none came before the deadline
        Closed    // the child ended or closed its output
    };

    TBridgeProcess() = default;
    // Kills and reaps the child.
    ~TBridgeProcess();

    TBridgeProcess(const TBridgeProcess&) = delete;
    TBridgeProcess& operator=(const TBridgeProcess&) = delete;

    // program is a full path: nothing is searched for, neither in PATH nor in the working
    // folder. environment holds NAME=value entries that replace or add to this process's. The
    // child starts in workingDir (ours when empty), with our standard error and no other
    // descriptor of ours.
    bool Start(const QString& program, const QStringList& arguments, const QStringList& environment,
               QString& error, const QString& workingDir = {});
    pid_t Pid() const { return m_pid; }

    // False when the child no longer reads its input (never raises SIGPIPE).
    bool Write(const QByteArray& bytes);
    // Appends what the child wrote, waiting until the deadline for the first byte.
    TRead Read(QByteArray& into, const QDeadlineTimer& deadline);
    // True once Read has returned Closed: the child is ending or has ended.
    bool OutputClosed() const { return m_outFd < 0; }
    // Reaps the child if it has ended; true once it has.
    bool HasEnded();
    // Closes the input and waits up to graceMs for the end, then kills.
    void Stop(int graceMs);
    // SIGKILL and reap.
    void Kill();
    // "exit code 2", "signal 9", or "stopped by the program" after Kill; empty while the
    // child runs.
    QString EndDescription() const { return m_end; }

private:
    void Reaped(int status);
    void CloseFds();

    pid_t m_pid = -1;
    int m_inFd = -1;
    int m_outFd = -1;
#ifdef _WIN32
    void CloseJob();
    void* m_process = nullptr; // the child's process handle (BridgeProcessWindows.cpp)
    void* m_job = nullptr;     // kills the child when closed, also by this process's end
#endif
    QString m_end;
};
