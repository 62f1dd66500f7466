#include "doorlock/BridgeProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Qt::Literals::StringLiterals;

namespace {

// A child whose pipe end is still held by a process it started (Wine's server) closes its
// output only late: the end is also looked for this often.
constexpr int EndCheckMs = 50;

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QByteArray EnvironmentName(const QByteArray& entry)
{
    return entry.left(entry.indexOf('='));
}

} // namespace

TBridgeProcess::~TBridgeProcess()
{
    Kill();
}

bool TBridgeProcess::Start(const QString& program, const QStringList& arguments,
                           const QStringList& environment, QString& error,
                           const QString& workingDir)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        error = u"pipe: "_s + QString::fromLocal8Bit(std::strerror(errno));
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]})
            CloseFd(*fd);
        return false;
    }

    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : environment)
        environmentBytes.push_back(entry.toLocal8Bit());
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray inherited(*entry);
        const QByteArray name = EnvironmentName(inherited);
        bool replaced = false;
        for (const QByteArray& own : environmentBytes)
            replaced = replaced || EnvironmentName(own) == name;
        if (!replaced)
            environmentBytes.push_back(inherited);
    }
    std::vector<char*> envp;
    for (QByteArray& entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Descriptors this process inherited without close-on-exec (a listening socket of the
    // starter, a log file) are none of the bridge's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const QByteArray folder = QFile::encodeName(workingDir);
    if (!workingDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // The child starts with no signal blocked or ignored, whatever our threads do.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int result =
        ::posix_spawn(&m_pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseFd(in[0]);
    CloseFd(out[1]);
    m_inFd = in[1];
    m_outFd = out[0];
    if (result != 0) {
        m_pid = -1;
        CloseFds();
        error = program + u": "_s + QString::fromLocal8Bit(std::strerror(result));
        return false;
    }
    ::fcntl(m_outFd, F_SETFL, ::fcntl(m_outFd, F_GETFL) | O_NONBLOCK);
    m_end.clear();
    return true;
}

bool TBridgeProcess::Write(const QByteArray& bytes)
{
    if (m_inFd < 0)
        return false;
    // A child that has gone would raise SIGPIPE, which ends the program: block it in this
    // thread for the write and take a pending one away before unblocking.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool written = true;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(m_inFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            written = false;
            if (errno == EPIPE) {
                const timespec now = {0, 0};
                while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        done += n;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

TBridgeProcess::TRead TBridgeProcess::Read(QByteArray& into, const QDeadlineTimer& deadline)
{
    for (;;) {
        if (m_outFd < 0)
            return TRead::Closed;
        char buffer[4096];
        const ssize_t n = ::read(m_outFd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, qsizetype(n));
            return TRead::Data;
        }
        if (n == 0) {
            CloseFd(m_outFd);
            return TRead::Closed;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            CloseFd(m_outFd);
            return TRead::Closed;
        }
        // Nothing yet. The child may have ended while another process holds our pipe open;
        // what it wrote before its end is read first.
        if (HasEnded()) {
            const ssize_t last = ::read(m_outFd, buffer, sizeof buffer);
            if (last > 0) {
                into.append(buffer, qsizetype(last));
                return TRead::Data;
            }
            CloseFd(m_outFd);
            return TRead::Closed;
        }
        if (deadline.hasExpired())
            return TRead::TimedOut;
        pollfd waiting{m_outFd, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        const int slice = left < 0 || left > EndCheckMs ? EndCheckMs : int(left);
        ::poll(&waiting, 1, slice);
    }
}

bool TBridgeProcess::HasEnded()
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped != m_pid)
        return false;
    Reaped(status);
    return true;
}

void TBridgeProcess::Stop(int graceMs)
{
    CloseFd(m_inFd);
    const QDeadlineTimer deadline(graceMs);
    while (!HasEnded() && !deadline.hasExpired()) {
        const timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    Kill();
}

void TBridgeProcess::Kill()
{
    if (m_pid > 0 && !HasEnded()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        Reaped(status);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            m_end = u"stopped by the program"_s;
    }
    CloseFds();
}

void TBridgeProcess::Reaped(int status)
{
    m_pid = -1;
    if (WIFEXITED(status))
        m_end = u"exit code "_s + QString::number(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        m_end = u"signal "_s + QString::number(WTERMSIG(status));
    else
        m_end = u"status "_s + QString::number(status);
}

void TBridgeProcess::CloseFds()
{
    CloseFd(m_inFd);
    CloseFd(m_outFd);
}
