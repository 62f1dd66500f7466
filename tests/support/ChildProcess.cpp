/*
 * Runs a child program through posix_spawn, with its standard input on a pipe and its output on
 * two non-blocking pipes or in one file, and follows it until it is reaped. Start writes the
 * preset input at once and closes the input unless the child is interactive. Poll, WaitForOutput
 * and WaitForEnd all rely on Drain, which appends whatever is ready to m_out and m_err and closes
 * a pipe once it reaches its end. Ended records the wait status, drains one last time and closes
 * every descriptor; Kill, which the destructor calls, sends SIGKILL and reaps the child first.
 */
#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Qt::Literals::StringLiterals;

namespace {

QString SystemError(const QString& what, int code)
{
    return what + u": "_s + QString::fromLocal8Bit(std::strerror(code));
}

// Setting fd to -1 makes a second call, or a call on a descriptor never opened, do nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Appends what can be read now; false once the other end is closed.
bool ReadReady(int fd, QByteArray& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the non-blocking pipe is empty but still open, so true; n == 0 is end of
        // file and any other error also counts as closed, so the caller closes the pipe.
        return n < 0 && errno == EAGAIN;
    }
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    // Write may take only part of the bytes, so it is called again; on a blocking descriptor it
    // waits for the child to read.
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

TChildProcess::~TChildProcess()
{
    Kill();
}

bool TChildProcess::Start(const QString& program, const QStringList& arguments, QString& error)
{
    Kill();
    // Clears the previous run's results, so Out and Err hold only this child's output.
    m_ended = m_exited = false;
    m_exitCode = -1;
    m_out.clear();
    m_err.clear();
    const bool toFile = !m_outputFile.isEmpty();
    // Index 0 of each pair is the read end and 1 the write end; with an output file, out and err
    // stay -1, so the Wait methods find nothing to poll.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 ||
        (!toFile && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))) {
        error = SystemError(u"pipe"_s, errno);
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]})
            CloseFd(*fd);
        return false;
    }

    // encoded owns the bytes that argv points into, so it must live until the spawn; the trailing
    // null ends the list.
    std::vector<QByteArray> encoded{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray workingDirectory = QFile::encodeName(m_workingDirectory);
    const QByteArray outputFile = QFile::encodeName(m_outputFile);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (toFile) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Stderr shares stdout's descriptor and offset, so both streams interleave in the one
        // file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    if (!m_workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
    // This process ignores SIGPIPE (below); the child gets the usual behaviour back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // posix_spawn returns its error number instead of setting errno, so result goes to
    // SystemError.
    const int result =
        ::posix_spawn(&m_pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent closes the child's ends so the read ends see end of file once the child exits.
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
    if (result != 0) {
        m_pid = -1;
        // in[1] is not in m_inFd yet, so CloseAll would miss it.
        CloseFd(in[1]);
        CloseAll();
        error = SystemError(program, result);
        return false;
    }

    // A child that exits without reading its input must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // The result is ignored: a child may exit without reading, and with SIGPIPE ignored the write
    // fails with EPIPE.
    WriteAll(in[1], m_input);
    m_inFd = in[1];
    if (!m_interactive)
        CloseInput();

    // Only the output ends become non-blocking, so ReadReady stops at EAGAIN; the input end stays
    // blocking for WriteAll.
    for (const int fd : {m_outFd, m_errFd})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool TChildProcess::Poll()
{
    if (m_ended || m_pid <= 0)
        return true;
    Drain();
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, so false until it is reaped.
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    Ended(status);
    return true;
}

bool TChildProcess::WaitForOutput(int timeoutMs)
{
    // A negative timeout never expires; remainingTime is then -1, which makes poll wait without
    // limit.
    const QDeadlineTimer deadline(timeoutMs);
    const qsizetype before = m_out.size() + m_err.size();
    for (;;) {
        pollfd waiting[2];
        nfds_t count = 0;
        for (const int fd : {m_outFd, m_errFd})
            if (fd >= 0)
                waiting[count++] = pollfd{fd, POLLIN, 0};
        if (count == 0)
            return false;
        const int ready = ::poll(waiting, count, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A return of 0 means the time ran out.
        if (ready <= 0)
            return false;
        // One stream may have reached its end while the other still has more to come.
        Drain();
        // Example: before is 10, one pipe reached its end with no bytes, the sizes stay 10, Drain
        // closed that pipe and the loop polls the other.
        if (m_out.size() + m_err.size() > before)
            return true;
    }
}

bool TChildProcess::WaitForEnd(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Polling every 10 ms keeps draining output, so a child cannot stall on a full pipe while
    // being waited for.
    while (!Poll()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void TChildProcess::Signal(int signal)
{
    if (m_pid > 0 && !m_ended)
        ::kill(m_pid, signal);
}

void TChildProcess::Kill()
{
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        // A blocking wait reaps the child; it is retried only when a signal interrupts it.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        Ended(status);
    }
    CloseAll();
}

void TChildProcess::Ended(int status)
{
    m_ended = true;
    // A child ended by a signal gets m_exited false and exit code -1.
    m_exited = WIFEXITED(status);
    m_exitCode = m_exited ? WEXITSTATUS(status) : -1;
    // Everything the child wrote is in the pipes now, so what is ready is all of it.
    Drain();
    CloseAll();
}

void TChildProcess::Drain()
{
    if (m_outFd >= 0 && !ReadReady(m_outFd, m_out))
        CloseFd(m_outFd);
    if (m_errFd >= 0 && !ReadReady(m_errFd, m_err))
        CloseFd(m_errFd);
}

bool TChildProcess::Write(const QByteArray& bytes)
{
    return m_inFd >= 0 && WriteAll(m_inFd, bytes);
}

void TChildProcess::CloseInput()
{
    CloseFd(m_inFd);
}

void TChildProcess::CloseAll()
{
    CloseFd(m_inFd);
    CloseFd(m_outFd);
    CloseFd(m_errFd);
}
