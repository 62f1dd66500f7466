/*
 * Runs the doorlock program as a separate process for end-to-end tests. The constructor copies the
 * program and its card library into the instance's own directory: the native library, the bridge
 * with a Windows DLL, or the Windows build run under Wine. WriteOptions writes Option.ini, and
 * Start launches the program and polls its captured stdout until the program announces its
 * listening port. Each request then opens a fresh loopback TCP connection to that port and reads
 * the answer up to the wire terminator, and RequestAll spreads many bodies over threads. Stopping
 * differs by build: native runs get SIGTERM, while the Windows build gets a Wine session end.
 * Connect and every request use the port that Start found, so Start must succeed first.
 */
#include "ProgramInstance.h"

#include "core/DoorlockError.h"
#include "service/DoorAnswer.h"
#include "service/WireFormat.h"
#include "support/ChildPids.h"
#include "support/FreePort.h"
#include "support/LogEntries.h"
#include "support/SimulatorJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Milliseconds on the monotonic clock, truncated to int, so that one overall timeout can be spent
// across several waits in turn.
int elapsedSince(std::chrono::steady_clock::time_point start)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count());
}

QString WindowsBuild()
{
    return qEnvironmentVariable("DOORLOCK_WINDOWS_BUILD_DIR");
}

// Runs a Windows program of the Windows build's Qt under Wine: the arguments follow.
QStringList WineRun()
{
    return {qEnvironmentVariable("DOORLOCK_SOURCE_DIR") + u"/scripts/wine-run.sh"_s, u"--qt"_s,
            qEnvironmentVariable("DOORLOCK_WINDOWS_QT")};
}

} // namespace

// The set of files depends on the environment. The Windows build takes its exe, database, bridge
// and DLL from the Windows build directory. Bridge mode adds the bridge exe and the DLL named by
// DOORLOCK_CARDWR_DLL. Otherwise the native shared library is added. A failed copy only warns, so
// a missing file shows up later, when the program fails to start.
TProgramInstance::TProgramInstance()
{
    const QDir bin(qEnvironmentVariable("DOORLOCK_BIN_DIR"));
    QStringList sources = {bin.filePath(u"VeltraKandorDoorlock"_s), bin.filePath(u"Client.db"_s)};
    if (RunsWindowsBuild())
        sources = {WindowsBuild() + u"/bin/VeltraKandorDoorlock.exe"_s,
                   WindowsBuild() + u"/bin/Client.db"_s,
                   WindowsBuild() + u"/bin/cardwr-bridge64.exe"_s,
                   WindowsBuild() + u"/cardwr-dll/CardWR.dll"_s};
    else if (UsesBridge())
        sources << bin.filePath(u"cardwr-bridge.exe"_s)
                << qEnvironmentVariable("DOORLOCK_CARDWR_DLL");
    else
        sources << bin.filePath(u"libCardWR.so"_s);
    for (const QString& source : sources) {
        const QString target = m_dir.filePath(QFileInfo(source).fileName());
        if (!QFile::copy(source, target))
            qWarning("cannot copy %s", qPrintable(source));
        // The copy gets owner write permission on top of the source's, so it can be replaced or
        // removed even when the source is read-only.
        QFile(target).setPermissions(QFile(source).permissions() | QFile::WriteOwner);
    }
}

// The Windows build always counts as bridge mode, so the library name and the default request
// timeout follow bridge mode there too.
bool TProgramInstance::UsesBridge()
{
    return qEnvironmentVariable("DOORLOCK_E2E_ENCODER") == u"bridge"_s || RunsWindowsBuild();
}

bool TProgramInstance::RunsWindowsBuild()
{
    return qEnvironmentVariable("DOORLOCK_E2E_PROGRAM") == u"windows"_s;
}

// This matches the name the constructor copied: CardWR.dll in bridge and Windows runs,
// libCardWR.so otherwise.
QString TProgramInstance::LibraryFile() const
{
    return m_dir.filePath(UsesBridge() ? u"CardWR.dll"_s : u"libCardWR.so"_s);
}

void TProgramInstance::WriteFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(m_dir.filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray TProgramInstance::ReadFile(const QString& name) const
{
    QFile file(m_dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A free port is appended only when the lines do not mention DoorlockPortNo anywhere, in any case,
// so a test can fix its own port. The file is written in GBK.
void TProgramInstance::WriteOptions(const QString& lines)
{
    QString text = lines;
    if (!text.contains(u"DoorlockPortNo"_s, Qt::CaseInsensitive))
        text += u"\r\n[SysOption]\r\nDoorlockPortNo="_s + QString::number(FreePort()) + u"\r\n"_s;
    if (UsesBridge() && !RunsWindowsBuild()) {
        // Into the lines' own [Encoder] section if they have one: a second one would be ignored.
        const QString header = u"[Encoder]\r\n"_s;
        const QString keys = u"WineCommand="_s + qEnvironmentVariable("DOORLOCK_WINE") +
                             u"\r\nWinePrefix="_s + qEnvironmentVariable("WINEPREFIX") + u"\r\n"_s;
        // For example, with lines "[Encoder]\r\nX=1\r\n" the Wine keys go directly after the
        // header and before X=1, so no second section is created.
        if (const qsizetype at = text.indexOf(header); at >= 0)
            text.insert(at + header.size(), keys);
        else
            text += u"\r\n"_s + header + keys;
    }
    WriteFile(u"Option.ini"_s, QStringEncoder("GBK").encode(text));
}

// Writes default options if the test wrote none. QT_QPA_PLATFORM is set in this process's
// environment, which the child inherits. Start then checks stdout every 20 ms. It returns false if
// the process ends or the timeout passes before the listening line appears.
bool TProgramInstance::Start(int timeoutMs)
{
    if (!QFile::exists(m_dir.filePath(u"Option.ini"_s)))
        WriteOptions(QString());

    // The Windows build shows its window, as on a desk: ending the session reaches windows.
    const char* platform = m_mode == TMode::WindowOnDisplay ? "xcb" : m_platform;
    ::setenv("QT_QPA_PLATFORM", RunsWindowsBuild() ? "windows" : platform, 1);
    m_process.SetWorkingDirectory(m_dir.path());
    m_process.SetOutputFile(m_dir.filePath(u"stdout.txt"_s));
    QString error;
    QStringList command = Command();
    // Under Wine, Command() is replaced, so --service is passed only when a mode was explicitly
    // chosen and that mode is Service.
    const bool windowsService = RunsWindowsBuild() && m_modeChosen && m_mode == TMode::Service;
    if (RunsWindowsBuild())
        command = WineRun() << m_dir.filePath(u"VeltraKandorDoorlock.exe"_s);
    if (windowsService)
        command << u"--service"_s;
    // The shell sets the limit and then becomes the program: its process is the program's.
    if (m_descriptorLimit > 0)
        command = QStringList{u"/bin/sh"_s, u"-c"_s, u"ulimit -n \"$1\" && shift && exec \"$@\""_s,
                              u"sh"_s, QString::number(m_descriptorLimit)}
                  << command;
    if (!m_process.Start(command.first(), command.mid(1), error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }

    // StdOut rereads the whole file on each round, so the first announcement in the output decides
    // the port.
    static const QRegularExpression listening(u"Listening for door requests on port (\\d+)"_s);
    const auto start = std::chrono::steady_clock::now();
    while (elapsedSince(start) < timeoutMs) {
        const auto match = listening.match(StdOut());
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            // The window wait gets whatever remains of the same timeout. For example, with a 10000
            // ms timeout and the port seen at 3000 ms, 7000 ms are left.
            return !RunsWindowsBuild() || windowsService ||
                   AwaitWindow(timeoutMs - elapsedSince(start));
        }
        if (!Running())
            return false;
        QThread::msleep(20);
    }
    return false;
}

// NoDisplay strips the display variables through env, so the program starts with no display at
// all. Both window modes run the bare program.
QStringList TProgramInstance::Command() const
{
    const QString program = m_dir.filePath(u"VeltraKandorDoorlock"_s);
    switch (m_mode) {
    case TMode::Service:
        return {program, u"--service"_s};
    case TMode::Window:
    case TMode::WindowOnDisplay:
        break;
    case TMode::NoDisplay:
        // env becomes the program: its process is the program's.
        QStringList command = {u"/usr/bin/env"_s};
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            command << u"-u"_s << QString::fromLatin1(variable);
        return command << program;
    }
    return {program};
}

// xdotool search --sync blocks until a window with that name, owned by the program's pid, appears.
// The wait gets at least 1000 ms even when little time is left. A timeout or a nonzero exit from
// the search counts as no window.
bool TProgramInstance::AwaitWindow(int timeoutMs)
{
    // The end of the session reaches a program through its windows: one without a window yet
    // is simply ended, as a program still starting would be on Windows.
    TChildProcess search;
    QString error;
    if (!search.Start(QStandardPaths::findExecutable(u"xdotool"_s),
                      {u"search"_s, u"--sync"_s, u"--pid"_s, QString::number(m_process.Pid()),
                       u"--name"_s, u"QuorlinStayra"_s},
                      error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    if (!search.WaitForEnd(std::max(timeoutMs, 1000)) || search.ExitCode() != 0)
        return false;
    // Wine hands the session's end only to a window that has been through its first messages;
    // a moment after it is mapped is enough.
    QThread::msleep(1000);
    return true;
}

bool TProgramInstance::Running()
{
    // A pid of zero or less means the process was never started.
    return m_process.Pid() > 0 && !m_process.Poll();
}

// Returns -1 both on timeout and on an abnormal end such as death by signal, so callers cannot
// tell these apart. Otherwise it returns the exit code.
int TProgramInstance::WaitForExit(int timeoutMs)
{
    if (!m_process.WaitForEnd(timeoutMs) || !m_process.ExitedNormally())
        return -1;
    return m_process.ExitCode();
}

// Terminate is split into RequestStop and WaitForStop so that a test can act while the program is
// shutting down.
int TProgramInstance::Terminate(int timeoutMs)
{
    RequestStop();
    return WaitForStop(timeoutMs);
}

void TProgramInstance::RequestStop()
{
    if (!RunsWindowsBuild()) {
        m_process.Signal(SIGTERM);
        return;
    }
    // Wine ends a process on SIGTERM at once; Windows asks its windows first.
    QString error;
    if (!m_endSession.Start(WineRun().first(),
                            WineRun().mid(1) << u"wineboot"_s << u"--end-session"_s, error))
        qWarning("cannot end the Wine session: %s", qPrintable(error));
}

// The session wait and the exit wait each get the full timeout, so the total can reach twice
// timeoutMs. The result is 0 once the process is gone, however it ended, and -1 only if it is
// still running.
int TProgramInstance::WaitForStop(int timeoutMs)
{
    if (!RunsWindowsBuild())
        return WaitForExit(timeoutMs);
    if (m_endSession.Pid() > 0 && !m_endSession.WaitForEnd(timeoutMs))
        qWarning("the Wine session did not end within %d ms", timeoutMs);
    // Windows ends a program soon after its session has ended, whatever it is doing: the end
    // is what counts, not how.
    return WaitForExit(timeoutMs) == -1 && Running() ? -1 : 0;
}

// Starts a second copy with the same command, always on the offscreen platform. The data directory
// is passed through DOORLOCK_DATA_DIR. Both variables are set in this process only around the
// start; QT_QPA_PLATFORM stays offscreen afterwards.
bool TProgramInstance::StartCopy(TChildProcess& copy, const QString& dataDir, QString& error) const
{
    QStringList command = Command();
    QString given = dataDir;
    if (RunsWindowsBuild()) {
        // Wine hands no QT_ variables to Windows programs: the platform goes on the command
        // line, or the refusal would wait in a box for someone to close it.
        command = WineRun() << m_dir.filePath(u"VeltraKandorDoorlock.exe"_s) << u"-platform"_s
                            << u"offscreen"_s;
        // The form a Windows shortcut or launcher would give.
        if (!given.isEmpty())
            given = u"Z:"_s + QString(dataDir).replace(u'/', u'\\');
    }
    copy.SetWorkingDirectory(m_dir.path());
    // The child takes the environment as it is when it starts; the instance's own runs set
    // the platform again before they start.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!given.isEmpty())
        ::setenv("DOORLOCK_DATA_DIR", qPrintable(given), 1);
    const bool started = copy.Start(command.first(), command.mid(1), error);
    ::unsetenv("DOORLOCK_DATA_DIR");
    return started;
}

// For example, "/tmp/d" becomes "/tmp/d/" natively and "Z:/tmp/d/" for the Windows build, keeping
// the forward slashes, unlike StartCopy.
QString TProgramInstance::FolderAsNamed(const QString& dir)
{
    const QString folder = dir.endsWith(u'/') ? dir : dir + u'/';
    return RunsWindowsBuild() ? u"Z:"_s + folder : folder;
}

// Only an answer that ended with the terminator can succeed. A body that fails to parse counts as
// failure instead of throwing out of the test.
bool TProgramInstance::TAnswer::Succeeded() const
{
    if (!Answered)
        return false;
    try {
        return TDoorAnswer::Parse(Body).Succeeded();
    } catch (const DoorlockError&) {
        return false;
    }
}

int TProgramInstance::Connect(const QHostAddress& source, int timeoutMs) const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.isNull()) {
        sockaddr_in own = {};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(source.toIPv4Address());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a timeout the connect blocks.
    if (timeoutMs <= 0) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // With a timeout the connect is made non-blocking and polled for writability, and SO_ERROR
    // reports the outcome. The original flags are restored afterwards, so later send and recv
    // calls block.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // On loopback the connect may complete at once. Any errno other than EINPROGRESS is a failure.
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&waiting, 1, timeoutMs) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (!connected) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return fd;
}

TProgramInstance::TAnswer TProgramInstance::Request(const QByteArray& body, bool terminate,
                                                    int timeoutMs, qsizetype chunk) const
{
    return Exchange(body, terminate, timeoutMs, chunk, {});
}

// Always terminated and sent in one piece.
TProgramInstance::TAnswer TProgramInstance::RequestFrom(const QHostAddress& source,
                                                        const QByteArray& body, int timeoutMs) const
{
    return Exchange(body, true, timeoutMs, 0, source);
}

// At least one thread is used. The shared atomic counter hands each index out once. Each answer
// lands at its body's index, so the output order matches the input whatever order the answers
// finish in. The vector is sized beforehand and each thread writes distinct elements, so no
// locking is needed.
QList<TProgramInstance::TAnswer> TProgramInstance::RequestAll(const QList<QByteArray>& bodies,
                                                              int callers, int timeoutMs,
                                                              const QHostAddress& source) const
{
    std::vector<TAnswer> answers(size_t(bodies.size()));
    std::atomic<qsizetype> next{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < std::max(callers, 1); ++i) {
        threads.emplace_back([&] {
            for (qsizetype at = next++; at < bodies.size(); at = next++)
                answers[size_t(at)] = Exchange(bodies.at(at), true, timeoutMs, 0, source);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return QList<TAnswer>(answers.begin(), answers.end());
}

TProgramInstance::TAnswer TProgramInstance::Exchange(const QByteArray& body, bool terminate,
                                                     int timeoutMs, qsizetype chunk,
                                                     const QHostAddress& source) const
{
    // The default timeout is 120 s in bridge mode and 20 s otherwise.
    if (timeoutMs <= 0)
        timeoutMs = UsesBridge() ? 120000 : 20000;
    TAnswer answer;
    const int fd = Connect(source);
    // If the connection fails, the answer is returned untouched and Answered is false.
    if (fd < 0)
        return answer;
    QByteArray bytes = body;
    if (terminate)
        bytes.append(TWireFormat::MessageTerminator);
    qsizetype sent = 0;
    // A send error stops sending silently, and the reply is still awaited. With a chunk size, for
    // example 3 bytes of a 10-byte message go as 3, 3, 3 and 1.
    while (sent < bytes.size()) {
        const qsizetype piece =
            chunk > 0 ? std::min(chunk, bytes.size() - sent) : bytes.size() - sent;
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(piece), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
        if (chunk > 0)
            QThread::usleep(200); // let the pieces arrive as separate reads
    }
    // The answer timeout counts from the end of sending, not from the connect.
    const auto start = std::chrono::steady_clock::now();
    QByteArray received;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int left = timeoutMs - elapsedSince(start);
        if (left <= 0 || ::poll(&waiting, 1, left) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            answer.ClosedByPeer = true;
            break;
        }
        received.append(buffer, n);
        // The whole buffer is searched after each read, so a terminator is found whichever read
        // delivers it. Any bytes after the terminator are dropped.
        if (const qsizetype end = received.indexOf(TWireFormat::MessageTerminator); end >= 0) {
            answer.Answered = true;
            answer.Body = received.left(end);
            break;
        }
    }
    // Without a terminator, Body holds whatever arrived before the timeout or the close.
    if (!answer.Answered)
        answer.Body = received;
    ::close(fd);
    return answer;
}

QString TProgramInstance::Log() const
{
    QString text;
    // Files are read in name order, so their text is concatenated in a stable order.
    const QStringList logs = QDir(m_dir.path()).entryList({u"*.LOG"_s}, QDir::Files, QDir::Name);
    for (const QString& name : logs)
        text += LogText(m_dir.filePath(name));
    return text;
}

QString TProgramInstance::StdOut() const
{
    // Rereads the whole captured output on every call.
    return QString::fromUtf8(ReadFile(u"stdout.txt"_s));
}

QStringList TProgramInstance::Journal() const
{
    return SimulatorJournal(m_dir.filePath(u"CardWR.journal"_s));
}

QList<pid_t> TProgramInstance::ZombieChildren() const
{
    return ChildPids(m_process.Pid(), true);
}
