#pragma once

#include "support/ChildProcess.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <sys/types.h>

// The real program, installed from build/bin into a fresh folder and started there (its
// working directory, so the encoder simulator's files are there too), as the service
// ("--service") unless a test asks for its window. With
// DOORLOCK_E2E_ENCODER=bridge the folder holds the simulator as CardWR.dll with
// cardwr-bridge.exe, run under Wine, in place of libCardWR.so. With
// DOORLOCK_E2E_PROGRAM=windows it is the Windows build's program (DOORLOCK_WINDOWS_BUILD_DIR)
// with the simulator's CardWR.dll and cardwr-bridge64.exe, run under Wine on the X display
// named by DISPLAY (scripts/wine-run.sh, with the Qt of DOORLOCK_WINDOWS_QT), always with its
// window; it is stopped the way Windows stops a desk program, by ending the session.
// Not thread-safe, but for Request, RequestFrom and RequestAll, which may run on any threads
// while the program runs.
class TProgramInstance
{
public:
    struct TAnswer
    {
        bool Answered = false; // a terminated answer arrived
        QByteArray Body;       // without the terminator
        bool ClosedByPeer = false;

        // An answer came and its ResultCode is 200, read as a client reads it.
        bool Succeeded() const;
    };

    TProgramInstance();

    // This run's encoder is the Windows simulator behind the bridge.
    static bool UsesBridge();
    // This run's program is the Windows build's, under Wine.
    static bool RunsWindowsBuild();
    // The encoder library in the program folder.
    QString LibraryFile() const;
    TProgramInstance(const TProgramInstance&) = delete;
    TProgramInstance& operator=(const TProgramInstance&) = delete;

    QString Dir() const { return m_dir.path(); }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }
    void WriteFile(const QString& name, const QByteArray& bytes) const;
    QByteArray ReadFile(const QString& name) const;

    // Writes Option.ini (GBK lines given as UTF-8 text); DoorlockPortNo is set to a free port
    // unless the lines set it. With the bridge, [Encoder] also names this run's Wine and prefix.
    void WriteOptions(const QString& lines);

    // Starts and waits until the program says it listens (false if it did not within the
    // timeout or ended). Starts it again once it has ended.
    bool Start(int timeoutMs = 20000);
    // How Start runs the program: as the service (the default); with its window, offscreen or on
    // the X display named by DISPLAY; or with neither the option nor DISPLAY, WAYLAND_DISPLAY
    // and QT_QPA_PLATFORM, as on a machine without a display, so that it chooses by itself.
    enum class TMode
    {
        Service,
        Window,
        WindowOnDisplay,
        NoDisplay,
    };
    // Set before Start. The Windows build shows its window unless a test asks for the service
    // here: ending the Wine session, its stop, reaches a program through its window.
    void SetMode(TMode mode)
    {
        m_mode = mode;
        m_modeChosen = true;
    }
    // Set before Start: QT_QPA_PLATFORM for the service (offscreen unless set: it uses none).
    void SetPlatform(const char* platform) { m_platform = platform; }
    // Set before Start: the program may open no more than this many descriptors (soft and
    // hard limit, as `ulimit -n` sets them).
    void LimitDescriptors(int limit) { m_descriptorLimit = limit; }
    quint16 Port() const { return m_port; }
    pid_t Pid() const { return m_process.Pid(); }
    bool Running();

    // A blocking TCP connection to the program's port, from the source address if one is
    // given (any of 127.0.0.0/8 on Linux); -1 when it cannot be made, or not within the
    // timeout if one is given (a program that accepts nothing more leaves connects hanging).
    int Connect(const QHostAddress& source = {}, int timeoutMs = 0) const;

    // One connection: sends the bytes (and the terminator unless told not to), then reads
    // until the terminator or the end of the stream. A chunk size sends the bytes in pieces.
    // The default timeout allows for Wine starting the bridge before the first card call.
    TAnswer Request(const QByteArray& body, bool terminate = true, int timeoutMs = 0,
                    qsizetype chunk = 0) const;
    // One request as Request sends it, from another loopback address.
    TAnswer RequestFrom(const QHostAddress& source, const QByteArray& body,
                        int timeoutMs = 0) const;
    // Every body as Request sends it, each on a connection of its own, from `callers` threads
    // at once; the answers in the order of the bodies. A caller whose timeout runs out closes
    // its connection: it leaves, as a client that gives up does.
    QList<TAnswer> RequestAll(const QList<QByteArray>& bodies, int callers, int timeoutMs = 0,
                              const QHostAddress& source = {}) const;

    // SIGTERM, then waits; returns the exit status, or -1 for a signal or a timeout. The
    // Windows build: the session ends, as at log-off; 0 once the program has ended (Windows
    // ends it then), -1 when it still runs after the timeout.
    int Terminate(int timeoutMs = 20000);
    // Terminate in two steps, for a test that does something while the program stops: the
    // stop request goes out without waiting, and WaitForStop waits as Terminate does.
    void RequestStop();
    int WaitForStop(int timeoutMs = 20000);
    // SIGKILL, and waits: nothing of the program's own shutdown runs.
    void Kill() { m_process.Kill(); }
    // Waits for the end without signalling.
    int WaitForExit(int timeoutMs);

    QString Log() const;    // the operation log, decoded from GBK
    QString StdOut() const; // everything the program printed
    QStringList Journal() const;
    // Children of the program that have ended but were not reaped.
    QList<pid_t> ZombieChildren() const;

    // Starts another copy of this folder's program there, as a desk would start it a second
    // time (in this instance's mode; a window offscreen), with DOORLOCK_DATA_DIR naming dataDir
    // if one is given.
    bool StartCopy(TChildProcess& copy, const QString& dataDir, QString& error) const;
    // A folder as the program names it in its messages: with the separator at its end, and
    // for the Windows build on Wine's Z: drive.
    static QString FolderAsNamed(const QString& dir);

private:
    TAnswer Exchange(const QByteArray& body, bool terminate, int timeoutMs, qsizetype chunk,
                     const QHostAddress& source) const;

    // The Windows build: waits until the program's window is on the display.
    bool AwaitWindow(int timeoutMs);

    QTemporaryDir m_dir;
    TChildProcess m_process;    // its output goes to stdout.txt
    TChildProcess m_endSession; // the Windows build: the session's end, while it is asked for
    // The command that starts this folder's program in this instance's mode, and sets its
    // environment for it.
    QStringList Command() const;

    quint16 m_port = 0;
    TMode m_mode = TMode::Service;
    bool m_modeChosen = false;
    const char* m_platform = "offscreen";
    int m_descriptorLimit = 0; // 0: the test's own
};
