/*
 * Table-driven test of RunMode::Choose. Each row sets or clears DISPLAY, WAYLAND_DISPLAY and
 * QT_QPA_PLATFORM, then builds an argv from a program name and the row's arguments. The test
 * checks the chosen TRunMode and whether a console notice was produced.
 */
#include "app/RunMode.h"

#include <QTest>

#include <vector>

using namespace Qt::Literals::StringLiterals;

// Registers TRunMode so it can be a QTest column and a QFETCH value.
Q_DECLARE_METATYPE(TRunMode)

namespace {
// A variable the row leaves out of the environment.
const QString Unset = u"(Unset)"_s;
} // namespace

class tst_RunMode : public QObject
{
    Q_OBJECT

private slots:
    // Only "--service" or a machine where a window has nowhere to go gives the service; only a
    // choice the program made by itself is said on the console.
    void choice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");  // DISPLAY
        QTest::addColumn<QString>("wayland");  // WAYLAND_DISPLAY
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
        QTest::addColumn<TRunMode>("mode");
        QTest::addColumn<bool>("notice");
        QTest::newRow("X display")
            << QStringList() << u":0"_s << Unset << Unset << TRunMode::Window << false;
        QTest::newRow("Wayland") << QStringList() << Unset << u"wayland-0"_s << Unset
                                 << TRunMode::Window << false;
        QTest::newRow("platform named")
            << QStringList() << Unset << Unset << u"offscreen"_s << TRunMode::Window << false;
        QTest::newRow("-platform argument") << QStringList{u"-platform"_s, u"offscreen"_s} << Unset
                                            << Unset << Unset << TRunMode::Window << false;
        QTest::newRow("no display")
            << QStringList() << Unset << Unset << Unset << TRunMode::Service << true;
        // A DISPLAY that is set but empty counts the same as no display.
        QTest::newRow("empty DISPLAY")
            << QStringList() << QString() << Unset << Unset << TRunMode::Service << true;
        // An explicit --service gives Service mode with no notice, even with a display present.
        QTest::newRow("--service with a display") << QStringList{u"--service"_s} << u":0"_s << Unset
                                                  << u"xcb"_s << TRunMode::Service << false;
        QTest::newRow("--service without one")
            << QStringList{u"--service"_s} << Unset << Unset << Unset << TRunMode::Service << false;
        // A longer option that starts with --service must not be taken for --service.
        QTest::newRow("an option like it") << QStringList{u"--services"_s} << u":0"_s << Unset
                                           << Unset << TRunMode::Window << false;
    }
    void choice()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, platform);
        QFETCH(TRunMode, mode);
        QFETCH(bool, notice);
        const std::pair<const char*, QString> variables[] = {
            {"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland}, {"QT_QPA_PLATFORM", platform}};
        // Every row sets or clears all three variables, so nothing from an earlier row or from the
        // test's own environment carries over.
        for (const auto& [name, value] : variables) {
            if (value == Unset)
                qunsetenv(name);
            else
                qputenv(name, value.toUtf8());
        }
        // bytes owns the UTF-8 data, and argv holds pointers into it, so bytes must outlive the
        // call to Choose. Element 0 stands in the program-name position.
        std::vector<QByteArray> bytes{"VeltraKandorDoorlock"};
        for (const QString& argument : arguments)
            bytes.push_back(argument.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& argument : bytes)
            argv.push_back(argument.constData());

        const RunMode::TChoice choice = RunMode::Choose(int(argv.size()), argv.data());
        QCOMPARE(choice.Mode, mode);
        // A notice is present exactly when the row expects one.
        QCOMPARE(!choice.Notice.isEmpty(), notice);
        // A notice must fit on one console line.
        if (notice)
            QVERIFY(!choice.Notice.contains(u'\n'));
    }
};

QTEST_GUILESS_MAIN(tst_RunMode)
#include "tst_runmode.moc"
