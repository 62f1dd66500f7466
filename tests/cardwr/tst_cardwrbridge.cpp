// cardwr-bridge.exe under Wine with the simulator's CardWR.dll beside it, against the native
// libCardWR.so called directly: the same calls must give the same results and files.

#include "doorlock/CardWR.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Name under which PrepareBridgeFolder copies the bridge and which Start asks Wine to run.
const QString BridgeName = u"cardwr-bridge.exe"_s;
const QString DllName = u"CardWR.dll"_s;
// The files compared between the shared and native folders after each sameAsNative row; init
// removes them from the shared folder, so each row starts with no card, copy or journal.
const QList<QString> EncoderFiles = {u"R_card.txt"_s, u"EncoderCard.txt"_s, u"CardWR.journal"_s};

// Wine may have to start its server first; generous so a busy machine does not fail a test.
constexpr int StartMs = 120000;
// Also the limit for each wait on a bridge's end, not only for the answer to a call.
constexpr int AnswerMs = 60000;

// One frame of output: type is the byte after the "CWB1" magic, or '?' when Parse finds other
// bytes where the magic should be.
struct Frame
{
    char type = 0;
    QByteArray payload;
};

// Four bytes, least significant first: 5 becomes 05 00 00 00.
QByteArray U32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A 9-byte header, then the payload: "CWB1", the type byte, then the payload length from U32. For
// example, type 'C' with a 13-byte payload gives "CWB1C" 0D 00 00 00, then the payload, 22 bytes
// in all.
QByteArray FrameBytes(char type, const QByteArray& payload)
{
    return "CWB1" + QByteArray(1, type) + U32(quint32(payload.size())) + payload;
}

QByteArray CallPayload(const QByteArrayList& call)
{
    // Name length as one byte, the name, the count of texts after it as one byte, then each text
    // as a U32 length followed by its bytes. For example, {"R_Card", "3"} gives 06 "R_Card" 01 01
    // 00 00 00 "3", which is 13 bytes.
    QByteArray payload = char(call.front().size()) + call.front() + char(call.size() - 1);
    for (qsizetype i = 1; i < call.size(); ++i)
        payload += U32(quint32(call[i].size())) + call[i];
    return payload;
}

// One bridge process speaking the framed protocol of bridge/README.md.
class Bridge
{
public:
    // The bridge of folder, started in workingDir (folder itself when empty).
    bool Start(const QString& folder, const QString& workingDir = {})
    {
        m_process.SetWorkingDirectory(workingDir.isEmpty() ? folder : workingDir);
        m_process.SetInteractive(true);
        QString error;
        // Runs the Wine binary named by DOORLOCK_WINE with the bridge's full path as its only
        // argument; the working folder set above is where the library's files land.
        const bool started = m_process.Start(qEnvironmentVariable("DOORLOCK_WINE"),
                                             {QDir(folder).filePath(BridgeName)}, error);
        if (!started)
            qWarning("cannot start Wine: %s", qPrintable(error));
        return started;
    }

    // The next frame, or nothing when the output closed or timeoutMs passed first.
    std::optional<Frame> Next(int timeoutMs)
    {
        // One deadline for the whole loop, so repeated waits together never pass timeoutMs.
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // Poll collects output too: look for a frame again before waiting for more.
            const bool ended = m_process.Poll();
            // Parse runs before the end is acted on, so a frame that arrived together with the end
            // is still returned.
            if (std::optional<Frame> frame = Parse())
                return frame;
            // The process has ended and no complete frame is buffered, so nothing more can come.
            if (ended)
                return std::nullopt;
            // No output for a while, or the output closed: then only the end is left to see.
            if (!m_process.WaitForOutput(int(deadline.remainingTime())) &&
                (deadline.hasExpired() || m_process.WaitForEnd(int(deadline.remainingTime()))))
                return Parse();
        }
    }

    bool Send(const QByteArray& bytes) { return m_process.Write(bytes); }
    // Output bytes not yet taken as frames.
    qsizetype Unread() const { return m_process.Out().size() - m_read; }

    // The call's result; nothing when the bridge answered otherwise or not at all.
    std::optional<int> Call(const QByteArrayList& call)
    {
        // Only an 'A' frame with exactly four payload bytes counts as an answer. An 'E' frame, a
        // shorter or longer payload, a failed write or a timeout all give nullopt, so tests can
        // tell a result from a refusal.
        if (!Send(FrameBytes('C', CallPayload(call))))
            return std::nullopt;
        const std::optional<Frame> answer = Next(AnswerMs);
        if (!answer || answer->type != 'A' || answer->payload.size() != 4)
            return std::nullopt;
        return qFromLittleEndian<qint32>(answer->payload.constData());
    }

    TChildProcess& Process() { return m_process; }

private:
    // Returns at most one frame per call, starting at m_read. An incomplete header or payload
    // stays buffered for a later call. For example, with 12 bytes available and a size of 5, 3 < 5
    // and Parse waits; with 14 bytes it returns the frame and moves m_read on by 14.
    std::optional<Frame> Parse()
    {
        const QByteArray& out = m_process.Out();
        const qsizetype available = out.size() - m_read;
        if (available < 9)
            return std::nullopt;
        const char* header = out.constData() + m_read;
        const quint32 size = qFromLittleEndian<quint32>(header + 5);
        if (available - 9 < qsizetype(size))
            return std::nullopt;
        // A header without the magic is still consumed according to its size field, and its type
        // becomes '?'.
        Frame frame{QByteArray(header, 4) == "CWB1" ? header[4] : '?', out.mid(m_read + 9, size)};
        m_read += 9 + size;
        return frame;
    }

    TChildProcess m_process;
    // Offset in Out() of the first byte not yet returned in a frame; Unread and Parse both measure
    // from it.
    qsizetype m_read = 0;
};

// The same call on the native library, in the current folder.
int NativeCall(const QByteArrayList& call)
{
    // Each text is passed as the NUL-terminated data of its QByteArray.
    const auto text = [&](int i) { return call[i].constData(); };
    // A W_Card call must hold the name plus nine texts. Any name other than W_Card or R_Card goes
    // to L_Card.
    if (call.front() == "W_Card")
        return W_Card(text(1), text(2), text(3), text(4), text(5), text(6), text(7), text(8),
                      text(9));
    if (call.front() == "R_Card")
        return R_Card(text(1));
    return L_Card(text(1));
}

// A W_Card call with port, room, stamp and kind varied; its other six texts are always the same.
QByteArrayList Write(const QByteArray& port, const QByteArray& room, const QByteArray& stamp,
                     const QByteArray& kind)
{
    return {"W_Card", port, room, "000000000000", stamp, "1", "1", "0", "7319", kind};
}

QByteArrayList Read(const QByteArray& port)
{
    return {"R_Card", port};
}

QByteArrayList Erase(const QByteArray& port)
{
    return {"L_Card", port};
}

} // namespace

// The table-driven tests reuse the bridge in m_shared. The other tests each start their own bridge
// in m_bridgeDir and let it end.
class tst_CardWRBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void sameAsNative_data();
    void sameAsNative();
    void malformedCall_data();
    void malformedCall();
    void brokenHeaderEndsTheBridge();
    void exitsWhenInputCloses();
    void crashEndsTheBridge();
    void hangAnswersLate();
    void missingDllGivesErrorFrame();
    void dependenciesComeNotFromTheWorkingFolder_data();
    void dependenciesComeNotFromTheWorkingFolder();

private:
    // A folder holding the bridge, and the DLL unless told otherwise; the encoder's files
    // appear there too.
    static void PrepareBridgeFolder(const QString& folder, bool withDll = true);
    // Copies the bridge and DLL into folder, then starts it and requires a first 'R' frame within
    // StartMs. The bridge's error output is shown when no frame comes.
    static void StartReady(Bridge& bridge, const QString& folder);

    // Starting Wine costs seconds: the table-driven tests share one bridge, whose folder
    // init() empties of the encoder's files.
    std::unique_ptr<QTemporaryDir> m_sharedDir;
    std::unique_ptr<Bridge> m_shared;
    std::unique_ptr<QTemporaryDir> m_bridgeDir;
    std::unique_ptr<QTemporaryDir> m_nativeDir;
    // Current folder at start. It is restored after the native calls and in cleanup, because
    // NativeCall and the relative writes in sameAsNative use whatever folder is current.
    QString m_oldDir;
};

// The three variables must name existing files: Wine, the bridge and the simulator DLL. The shared
// bridge starts only once these checks pass.
void tst_CardWRBridge::initTestCase()
{
    QVERIFY2(QFile::exists(qEnvironmentVariable("DOORLOCK_WINE")), "DOORLOCK_WINE is not set");
    QVERIFY(QFile::exists(qEnvironmentVariable("DOORLOCK_BRIDGE")));
    QVERIFY(QFile::exists(qEnvironmentVariable("DOORLOCK_CARDWR_DLL")));
    m_oldDir = QDir::currentPath();

    m_sharedDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sharedDir->isValid());
    m_shared = std::make_unique<Bridge>();
    StartReady(*m_shared, m_sharedDir->path());
}

void tst_CardWRBridge::cleanupTestCase()
{
    // Closing its input is how the shared bridge is told to end; like exitsWhenInputCloses, it
    // must exit with 0.
    m_shared->Process().CloseInput();
    QVERIFY(m_shared->Process().WaitForEnd(AnswerMs));
    QCOMPARE(m_shared->Process().ExitCode(), 0);
}

void tst_CardWRBridge::init()
{
    // Fresh folders for each test; resetting them in cleanup deletes them with their contents.
    m_bridgeDir = std::make_unique<QTemporaryDir>();
    m_nativeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_bridgeDir->isValid() && m_nativeDir->isValid());
    // VeltraQuillon.ini is removed as well, so settings from one row do not carry over to the
    // next.
    for (const QString& file : EncoderFiles + QList<QString>{u"VeltraQuillon.ini"_s})
        QFile::remove(m_sharedDir->filePath(file));
}

void tst_CardWRBridge::cleanup()
{
    // Restored before the folders are deleted, so the process is not left in a removed folder.
    QDir::setCurrent(m_oldDir);
    m_bridgeDir.reset();
    m_nativeDir.reset();
}

void tst_CardWRBridge::PrepareBridgeFolder(const QString& folder, bool withDll)
{
    // QFile::copy does not overwrite an existing file, so each folder can be prepared only once.
    QVERIFY(
        QFile::copy(qEnvironmentVariable("DOORLOCK_BRIDGE"), QDir(folder).filePath(BridgeName)));
    if (withDll)
        QVERIFY(QFile::copy(qEnvironmentVariable("DOORLOCK_CARDWR_DLL"),
                            QDir(folder).filePath(DllName)));
}

void tst_CardWRBridge::StartReady(Bridge& bridge, const QString& folder)
{
    PrepareBridgeFolder(folder);
    QVERIFY(bridge.Start(folder));
    const std::optional<Frame> ready = bridge.Next(StartMs);
    QVERIFY2(ready, bridge.Process().Err().constData());
    QCOMPARE(ready->type, 'R');
    // The ready frame's payload must end with the DLL's name in Windows path form.
    QVERIFY2(ready->payload.endsWith("\\CardWR.dll"), ready->payload.constData());
}

void tst_CardWRBridge::sameAsNative_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QList<QByteArrayList>>("calls");

    // The same write opens several rows below, so they start from the same card.
    const QByteArrayList write = Write("3", "0101", "202403051407", "1");
    QTest::newRow("write, read back, erase")
        << QByteArray() << QByteArray()
        << QList<QByteArrayList>{write, Read("3"), Erase("3"), Read("3")};
    QTest::newRow("copy card on port 10")
        << QByteArray() << QByteArray()
        << QList<QByteArrayList>{Write("10", "0815", "203112312359", "0"), Read("10")};
    // The literal is split after "\xBF" because a hex escape would otherwise take in the following
    // 1, 0 and 1 as more hex digits.
    QTest::newRow("GBK room and empty room")
        << QByteArray() << QByteArray()
        << QList<QByteArrayList>{Write("3",
                                       "\xB7\xBF"
                                       "101",
                                       "202403051407", "1"),
                                 Read("3"), Write("3", "", "202402291407", "1"), Read("3")};
    QTest::newRow("bad ports") << QByteArray() << QByteArray()
                               << QList<QByteArrayList>{Write("0", "0101", "202403051407", "1"),
                                                        Read("11"), Erase("abc"), Read("")};
    QTest::newRow("ports where an encoder answers")
        << "Ports=1, 3"_ba << QByteArray()
        << QList<QByteArrayList>{Write("2", "0101", "202403051407", "1"), Read("4"),
                                 Write("3", "0101", "202403051407", "1"), Read("3"), Erase("1")};
    // After a valid write come a room containing '+', the stamp 2023-02-29 (not a leap year) and
    // kind "2"; both sides must handle these the same way.
    QTest::newRow("malformed writes")
        << QByteArray() << QByteArray()
        << QList<QByteArrayList>{write, Write("3", "01+01", "202403051407", "1"),
                                 Write("3", "0101", "202302291407", "1"),
                                 Write("3", "0101", "202403051407", "2"), Read("3")};
    QTest::newRow("journal escapes")
        << QByteArray() << QByteArray()
        << QList<QByteArrayList>{Write("3", "a|b\\c", "202403051407", "1"), Read("3")};
    QTest::newRow("no card") << "CardPresent=0"_ba << QByteArray()
                             << QList<QByteArrayList>{write, Read("3"), Erase("3")};
    QTest::newRow("result override")
        << "Result=-5"_ba << QByteArray() << QList<QByteArrayList>{write, Read("3"), Erase("3")};
    QTest::newRow("card line override") << "CardLine=0101+2024-03-05 14:07:00"_ba << QByteArray()
                                        << QList<QByteArrayList>{write, Read("3")};
    QTest::newRow("blank card") << QByteArray() << QByteArray()
                                << QList<QByteArrayList>{Read("3"), Erase("3")};
    QTest::newRow("hand-written card")
        << QByteArray() << "any text+x\nsecond line\n"_ba << QList<QByteArrayList>{Read("3")};
    QTest::newRow("short delay") << "DelayMs=20"_ba << QByteArray()
                                 << QList<QByteArrayList>{write, Read("3")};
}

// Places the row's settings and card in both folders. It then runs the calls natively and through
// the shared bridge, and compares the results and the encoder files.
void tst_CardWRBridge::sameAsNative()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, card);
    QFETCH(QList<QByteArrayList>, calls);

    for (const QString& folder : {m_sharedDir->path(), m_nativeDir->path()}) {
        // Put is given a relative name here, so the folder must be current for it to write into
        // that folder.
        QVERIFY(QDir::setCurrent(folder));
        if (!settings.isEmpty())
            EncoderSettings(settings);
        if (!card.isEmpty())
            Put(u"EncoderCard.txt"_s, card);
    }

    QList<int> native;
    // Still inside the native folder, the last one the loop made current, so the native library
    // writes there.
    for (const QByteArrayList& call : calls)
        native.append(NativeCall(call));
    QDir::setCurrent(m_oldDir);

    QList<int> bridged;
    for (const QByteArrayList& call : calls) {
        const std::optional<int> result = m_shared->Call(call);
        QVERIFY2(result, m_shared->Process().Err().constData());
        bridged.append(*result);
    }
    QCOMPARE(bridged, native);

    // A file missing on one side and present on the other also fails, because Contents gives
    // "<missing>" for an absent file.
    for (const QString& file : EncoderFiles)
        QCOMPARE(Contents(m_sharedDir->filePath(file)), Contents(m_nativeDir->filePath(file)));
}

void tst_CardWRBridge::malformedCall_data()
{
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("unknown function") << CallPayload({"X_Card", "3"});
    QTest::newRow("too few texts") << CallPayload({"W_Card", "3", "0101"});
    QTest::newRow("too many texts") << CallPayload({"R_Card", "3", "3"});
    // Name length 0 with one text announced, but no length bytes follow.
    QTest::newRow("no name") << QByteArray("\x00\x01", 2);
    QTest::newRow("empty payload") << QByteArray();
    // The name length byte says 16, but only 6 bytes follow.
    QTest::newRow("name beyond payload") << "\x10R_Card"_ba;
    QTest::newRow("text beyond payload") << "\x06R_Card\x01"_ba + U32(100) + "3";
    // All 5000 bytes are present, yet the bridge must still refuse the text.
    QTest::newRow("text over the limit") << "\x06R_Card\x01"_ba + U32(5000) + QByteArray(5000, '3');
    QTest::newRow("huge text length") << "\x06R_Card\x01"_ba + U32(0xFFFFFFFF) + "3";
    QTest::newRow("bytes left over") << CallPayload({"R_Card", "3"}) + "x";
}

void tst_CardWRBridge::malformedCall()
{
    QFETCH(QByteArray, payload);

    // A malformed payload inside a valid frame must get an 'E' frame, not an answer.
    QVERIFY(m_shared->Send(FrameBytes('C', payload)));
    const std::optional<Frame> answer = m_shared->Next(AnswerMs);
    QVERIFY(answer);
    QCOMPARE(answer->type, 'E');

    // Nothing was called, and the bridge is still in step for the next call.
    QCOMPARE(m_shared->Call(Erase("3")), 1);
    // A journal line holds the function, its texts and its result, separated by '|'. Only the
    // erase appears, so the malformed call reached no function.
    QCOMPARE(Contents(m_sharedDir->filePath(u"CardWR.journal"_s)), "L_Card|3|1\r\n"_ba);
}

void tst_CardWRBridge::brokenHeaderEndsTheBridge()
{
    Bridge bridge;
    StartReady(bridge, m_bridgeDir->path());
    // Bytes that do not start with the "CWB1" magic: the bridge answers 'E' and then exits with
    // code 4.
    QVERIFY(bridge.Send("HTTP/1.1 200 OK\r\n\r\n"));
    const std::optional<Frame> answer = bridge.Next(AnswerMs);
    QVERIFY(answer);
    QCOMPARE(answer->type, 'E');
    QVERIFY(bridge.Process().WaitForEnd(AnswerMs));
    QCOMPARE(bridge.Process().ExitCode(), 4);
}

void tst_CardWRBridge::exitsWhenInputCloses()
{
    Bridge bridge;
    StartReady(bridge, m_bridgeDir->path());
    QCOMPARE(bridge.Call(Read("3")), -3);
    bridge.Process().CloseInput();
    QVERIFY(bridge.Process().WaitForEnd(AnswerMs));
    QVERIFY(bridge.Process().ExitedNormally());
    QCOMPARE(bridge.Process().ExitCode(), 0);
    // After a clean end, no frame and no stray bytes remain.
    QVERIFY(!bridge.Next(0));
    QCOMPARE(bridge.Unread(), 0);
}

void tst_CardWRBridge::crashEndsTheBridge()
{
    Bridge bridge;
    StartReady(bridge, m_bridgeDir->path());
    QCOMPARE(bridge.Call(Write("3", "0101", "202403051407", "1")), 1);

    // Written into the bridge's working folder between calls, so only the next call meets Crash=1.
    Put(m_bridgeDir->filePath(u"VeltraQuillon.ini"_s), "[Encoder]\r\nCrash=1\r\n");
    QVERIFY(bridge.Send(FrameBytes('C', CallPayload(Read("3")))));
    // The crash gives no answer frame at all, and the process ends with a nonzero code.
    QVERIFY(!bridge.Next(AnswerMs));
    QVERIFY(bridge.Process().WaitForEnd(AnswerMs));
    QVERIFY(bridge.Process().ExitCode() != 0);
    // The crashed call left no trace but its effect on nothing.
    QCOMPARE(Contents(m_bridgeDir->filePath(u"R_card.txt"_s)), "<missing>"_ba);
    QCOMPARE(Contents(m_bridgeDir->filePath(u"CardWR.journal"_s)),
             "W_Card|3|0101|000000000000|202403051407|1|1|0|7319|1|1\r\n"_ba);
}

void tst_CardWRBridge::hangAnswersLate()
{
    Bridge bridge;
    StartReady(bridge, m_bridgeDir->path());
    Put(m_bridgeDir->filePath(u"VeltraQuillon.ini"_s), "[Encoder]\r\nHangMs=3000\r\n");
    QVERIFY(bridge.Send(FrameBytes('C', CallPayload(Erase("3")))));
    // Not answered while the library hangs: a caller that gives up here sees nothing.
    QVERIFY(!bridge.Next(500));
    QVERIFY(!bridge.Process().Poll());
    const std::optional<Frame> answer = bridge.Next(AnswerMs);
    QVERIFY(answer);
    QCOMPARE(answer->type, 'A');
    QCOMPARE(qFromLittleEndian<qint32>(answer->payload.constData()), 1);
    QCOMPARE(Contents(m_bridgeDir->filePath(u"CardWR.journal"_s)), "L_Card|3|1\r\n"_ba);
}

void tst_CardWRBridge::missingDllGivesErrorFrame()
{
    // The bridge is copied without the DLL: its first frame is 'E', and it exits with code 2.
    PrepareBridgeFolder(m_bridgeDir->path(), false);
    Bridge bridge;
    QVERIFY(bridge.Start(m_bridgeDir->path()));
    const std::optional<Frame> error = bridge.Next(StartMs);
    QVERIFY(error);
    QCOMPARE(error->type, 'E');
    QVERIFY2(error->payload.contains("cannot load CardWR.dll"), error->payload.constData());
    QVERIFY(bridge.Process().WaitForEnd(AnswerMs));
    QCOMPARE(bridge.Process().ExitCode(), 2);
}

void tst_CardWRBridge::dependenciesComeNotFromTheWorkingFolder_data()
{
    QTest::addColumn<bool>("besideDll");
    QTest::newRow("in the working folder") << false;
    QTest::newRow("beside the DLL") << true;
}

void tst_CardWRBridge::dependenciesComeNotFromTheWorkingFolder()
{
    QFETCH(bool, besideDll);
    const QString built = qEnvironmentVariable("DOORLOCK_DLL_SEARCH_DIR");
    // The skip happens when DOORLOCK_DLL_SEARCH_DIR is empty.
    if (built.isEmpty())
        QSKIP("the CardWR.dll that needs a library is built for the first architecture only");

    // The bridge works in the shared data folder, where any desk account may put a library
    // under the name a lock maker's DLL asks for.
    PrepareBridgeFolder(m_bridgeDir->path(), false);
    QVERIFY(QFile::copy(built + u"/CardWR.dll"_s, m_bridgeDir->filePath(DllName)));
    QTemporaryDir data;
    // helper.dll goes either beside the DLL or only into the working folder, data.
    const QString helper = (besideDll ? m_bridgeDir->path() : data.path()) + u"/helper.dll"_s;
    QVERIFY(QFile::copy(built + u"/helper.dll"_s, helper));
    Bridge bridge;
    QVERIFY(bridge.Start(m_bridgeDir->path(), data.path()));
    const std::optional<Frame> first = bridge.Next(StartMs);
    QVERIFY(first);
    // With helper.dll only in the working folder, loading fails with 'E'. Beside the DLL, it
    // loads, and the call returns HelperValue's 1.
    QCOMPARE(first->type, besideDll ? 'R' : 'E');
    if (besideDll)
        QCOMPARE(bridge.Call({"R_Card", "1"}), std::optional<int>(1));
}

QTEST_GUILESS_MAIN(tst_CardWRBridge)
#include "tst_cardwrbridge.moc"
