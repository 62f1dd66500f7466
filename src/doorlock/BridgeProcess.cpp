#include "doorlock/BridgeProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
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

struct TChildSetup
{
    pid_t Parent;
    int Input;
    int Output;
    int Failure;
    const char* Folder; // null: ours
    char** Argv;
    char** Envp;
};

[[noreturn]] void FailChild(int failure)
{
    const int code = errno;
    [[maybe_unused]] const ssize_t written = ::write(failure, &code, sizeof code);
    ::_exit(127);
}

// The child between fork and exec: only calls that are safe after a fork in a program with
// threads. It dies with the thread that started it, so a bridge never outlives a program that
// was killed and goes on writing a card nobody asked for; a parent that ended before the tie was
// made is noticed by the parent having changed.
[[noreturn]] void RunChild(const TChildSetup& setup)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        FailChild(setup.Failure);
    if (::getppid() != setup.Parent)
        ::_exit(127);
    if (::dup2(setup.Input, STDIN_FILENO) < 0 || ::dup2(setup.Output, STDOUT_FILENO) < 0)
        FailChild(setup.Failure);
    // Descriptors this process inherited without close-on-exec (a listening socket of the
    // starter, a log file) are none of the bridge's business; the failure pipe closes on exec.
    if (setup.Failure > STDERR_FILENO + 1)
        ::close_range(STDERR_FILENO + 1, unsigned(setup.Failure) - 1, 0);
    ::close_range(unsigned(setup.Failure) + 1, ~0U, 0);
    if (setup.Folder && ::chdir(setup.Folder) != 0)
        FailChild(setup.Failure);
    // The child starts with no signal blocked or ignored, whatever our threads do.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.Argv[0], setup.Argv, setup.Envp);
    FailChild(setup.Failure);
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

    // The child reports a failed start through this pipe; it closes unwritten on exec.
    int failure[2] = {-1, -1};
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        error = u"pipe: "_s + QString::fromLocal8Bit(std::strerror(errno));
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]})
            CloseFd(*fd);
        return false;
    }
    const QByteArray folder = QFile::encodeName(workingDir);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0)
        RunChild(TChildSetup{parent, in[0], out[1], failure[1],
                             workingDir.isEmpty() ? nullptr : folder.constData(), argv.data(),
                             envp.data()});
    const int forkError = errno;
    CloseFd(failure[1]);
    CloseFd(in[0]);
    CloseFd(out[1]);
    m_inFd = in[1];
    m_outFd = out[0];
    int result = m_pid < 0 ? forkError : 0;
    if (m_pid > 0) {
        int childError = 0;
        ssize_t n;
        do {
            n = ::read(failure[0], &childError, sizeof childError);
        } while (n < 0 && errno == EINTR);
        if (n == sizeof childError) {
            result = childError;
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    CloseFd(failure[0]);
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
