// The README's "Try it" block, run as a newcomer runs it: the program started from a copy of
// build/bin the way scripts/run.sh starts it, then the block's commands from the folder above
// build/, whose output must be what the README shows.

#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

// The first fenced block of the given kind after the heading, without its fences.
QString FencedBlock(const QString& text, const QString& heading, const QString& kind)
{
    const qsizetype section = text.indexOf(heading);
    if (section < 0)
        return {};
    const QString open = u"```"_s + kind + u'\n';
    const qsizetype start = text.indexOf(open, section);
    const qsizetype end = text.indexOf(u"\n```"_s, start + open.size());
    if (start < 0 || end < 0)
        return {};
    return text.mid(start + open.size(), end + 1 - start - open.size());
}

// Output lines as a terminal shows them (the log's lines end in CR LF), with the log's time
// stamps, which are the reader's own, taken out.
QStringList Lines(const QString& output)
{
    static const QRegularExpression stamp(u"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} "_s);
    QStringList lines = output.split(u'\n');
    for (QString& line : lines) {
        line.remove(stamp);
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

} // namespace

class tst_ReadmeTryIt : public QObject
{
    Q_OBJECT

private slots:
    void blockPrintsWhatTheReadmeShows();
};

void tst_ReadmeTryIt::blockPrintsWhatTheReadmeShows()
{
    QFile readme(qEnvironmentVariable("DOORLOCK_SOURCE_DIR") + u"/README.md"_s);
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const QString commands = FencedBlock(text, u"### Try it"_s, u"sh"_s);
    const QString shown = FencedBlock(text, u"### Try it"_s, u"text"_s);
    QVERIFY2(!commands.isEmpty() && !shown.isEmpty(), "no Try it block with its output");

    // What scripts/run.sh builds, in a folder of its own.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = root.filePath(u"build/bin"_s);
    QVERIFY(QDir().mkpath(bin));
    for (const QString& file :
         {u"VeltraKandorDoorlock"_s, u"doorlock-send"_s, u"libCardWR.so"_s, u"Client.db"_s})
        QVERIFY2(
            QFile::copy(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u'/' + file, bin + u'/' + file),
            qPrintable(file));

    // As scripts/run.sh starts it in a terminal without a display: the program runs without a
    // window by itself.
    TChildProcess program;
    program.SetWorkingDirectory(bin);
    QString error;
    QVERIFY2(program.Start(u"/usr/bin/env"_s,
                           {u"-u"_s, u"DISPLAY"_s, u"-u"_s, u"WAYLAND_DISPLAY"_s, u"-u"_s,
                            u"QT_QPA_PLATFORM"_s, bin + u"/VeltraKandorDoorlock"_s},
                           error),
             qPrintable(error));
    // The README's commands use the default port: it must be this program that listens there.
    QTRY_VERIFY2_WITH_TIMEOUT(program.Out().contains("Listening for door requests on port 8886") ||
                                  program.Poll(),
                              program.Err().constData(), 30000);
    QVERIFY2(program.Out().contains("on port 8886"), program.Err().constData());

    TChildProcess block;
    block.SetWorkingDirectory(root.path());
    QVERIFY2(block.Start(u"/bin/bash"_s, {u"-c"_s, u"set -e\n"_s + commands}, error),
             qPrintable(error));
    QVERIFY(block.WaitForEnd(60000));
    QVERIFY2(block.ExitedNormally() && block.ExitCode() == 0, block.Err().constData());
    QCOMPARE(Lines(QString::fromUtf8(block.Out())), Lines(shown));

    program.Signal(SIGTERM);
    QVERIFY(program.WaitForEnd(10000));
    QCOMPARE(program.ExitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_ReadmeTryIt)
#include "tst_readmetryit.moc"
