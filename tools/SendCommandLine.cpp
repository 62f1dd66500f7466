/*
 * Turns doorlock-send's arguments into a TSendCommandLine, rejecting anything doubtful with a
 * DoorlockError before a request is built. Parse declares every option, returns at once for help
 * and refuses repeated options. It then picks the command from the first positional argument and
 * reads the general options, and for issue only the card fields. Issue's options given to another
 * command are refused. SplitDateTime and NumberInRange check single values and name the option at
 * fault in their messages.
 */
#include "SendCommandLine.h"

#include "core/DoorlockError.h"

#include <QCommandLineParser>
#include <QDate>
#include <QRegularExpression>
#include <QTime>

using namespace Qt::Literals::StringLiterals;

namespace {

// One --checkin or --checkout value, split into the separate date and time that TIssueCardFields
// keeps.
struct TDateAndTime
{
    QString Date;
    QString Time;
};

// Splits "YYYY-MM-DD HH:MM[:SS]" at the blank. The interface reads more forms than this, but
// support staff are better served by one form checked strictly than by a card for a stay they
// did not mean.
TDateAndTime SplitDateTime(const QString& option, const QString& text)
{
    // Group 4 is the whole time as typed, groups 5 to 7 its hours, minutes and optional seconds;
    // for "14:07" group 4 is "14:07" and group 7 is empty.
    static const QRegularExpression form(
        u"^(\\d{4})-(\\d{2})-(\\d{2}) ((\\d{2}):(\\d{2})(?::(\\d{2}))?)$"_s);
    const QRegularExpressionMatch match = form.match(text);
    // An absent seconds group captures nothing and toInt gives 0, so the QTime check still tests
    // hours and minutes.
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    // The form alone lets through a month 13 or hour 25; QDate and QTime reject values that match
    // the digits but name no real day or time.
    if (!match.hasMatch() || !QDate(number(1), number(2), number(3)).isValid() ||
        !QTime(number(5), number(6), number(7)).isValid()) {
        throw DoorlockError(u"--"_s + option + u" \""_s + text +
                            u"\" is not a date and time of the form \"YYYY-MM-DD HH:MM\" or "
                            u"\"YYYY-MM-DD HH:MM:SS\"."_s);
    }
    // The date is the first ten characters; the time is passed on as typed, with seconds only when
    // they were given.
    return {text.left(10), match.captured(4)};
}

// Both bounds are inclusive; text that is not a whole number fails the same way as one out of
// range.
int NumberInRange(const QString& option, const QString& text, int lowest, int highest)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < lowest || value > highest) {
        throw DoorlockError(u"--"_s + option + u" \""_s + text +
                            u"\" is not a whole number from "_s + QString::number(lowest) +
                            u" to "_s + QString::number(highest) + u'.');
    }
    return value;
}

} // namespace

TSendCommandLine TSendCommandLine::Parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    // All value options are declared for every command, so an issue option given to read is
    // reported below by name rather than as unknown by the parser.
    const QStringList valueOptions = {u"host"_s,     u"port"_s,    u"timeout"_s, u"room"_s,
                                      u"building"_s, u"floor"_s,   u"guest"_s,   u"checkin"_s,
                                      u"checkout"_s, u"register"_s};
    const QStringList flagOptions = {u"print-request"_s, u"copy"_s};
    for (const QString& name : valueOptions)
        parser.addOption(QCommandLineOption(name, QString(), u"value"_s));
    for (const QString& name : flagOptions)
        parser.addOption(QCommandLineOption(name));
    parser.addOption(QCommandLineOption(QStringList{u"h"_s, u"help"_s}));
    // parse only reports errors, leaving the message to the caller instead of ending the process;
    // it fails on an unknown option or a value option with no value.
    if (!parser.parse(arguments))
        throw DoorlockError(parser.errorText());

    TSendCommandLine commandLine;
    // Help wins over every other check, even a missing command.
    if (parser.isSet(u"help"_s))
        return commandLine;

    // A repeated option is most likely a slip; better to ask than to guess which one was meant.
    for (const QString& name : valueOptions + flagOptions) {
        // optionNames lists each occurrence as given, so "--port 1 --port 2" counts port twice.
        if (parser.optionNames().count(name) > 1)
            throw DoorlockError(u"--"_s + name + u" is given more than once."_s);
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        throw DoorlockError(u"No command given: use issue, read, erase or raw."_s);
    const QString& command = positional.first();
    if (command == u"issue")
        commandLine.Command = TCommand::Issue;
    else if (command == u"read")
        commandLine.Command = TCommand::Read;
    else if (command == u"erase")
        commandLine.Command = TCommand::Erase;
    else if (command == u"raw")
        commandLine.Command = TCommand::Raw;
    else
        throw DoorlockError(u"Unknown command \""_s + command +
                            u"\": use issue, read, erase or raw."_s);

    // Raw takes exactly one file; the other commands take none.
    if (commandLine.Command == TCommand::Raw) {
        if (positional.size() != 2)
            throw DoorlockError(u"raw needs exactly one FILE (\"-\" for standard input)."_s);
        commandLine.RawFile = positional.at(1);
    } else if (positional.size() > 1) {
        throw DoorlockError(u"Unexpected argument \""_s + positional.at(1) + u"\"."_s);
    }

    if (parser.isSet(u"host"_s)) {
        commandLine.Host = parser.value(u"host"_s);
        // The parser accepts an empty value, so an empty host has to be caught here.
        if (commandLine.Host.isEmpty())
            throw DoorlockError(u"--host must not be empty."_s);
    }
    // The range 1 to 65535 excludes port 0 and always fits quint16.
    if (parser.isSet(u"port"_s))
        commandLine.Port = quint16(NumberInRange(u"port"_s, parser.value(u"port"_s), 1, 65535));
    if (parser.isSet(u"timeout"_s)) {
        // At most one day, 86400 seconds.
        commandLine.TimeoutSeconds =
            NumberInRange(u"timeout"_s, parser.value(u"timeout"_s), 1, 24 * 60 * 60);
    }
    commandLine.PrintRequest = parser.isSet(u"print-request"_s);

    const QStringList issueOptions = {u"room"_s,    u"building"_s, u"floor"_s, u"guest"_s,
                                      u"checkin"_s, u"checkout"_s, u"copy"_s,  u"register"_s};
    // Read, erase and raw refuse every issue option, the flags --copy and --register included.
    if (commandLine.Command != TCommand::Issue) {
        for (const QString& name : issueOptions) {
            if (parser.isSet(name))
                throw DoorlockError(u"--"_s + name + u" belongs to the issue command only."_s);
        }
        return commandLine;
    }

    // Building and floor are part of the room's key at the interface, so they are asked for even
    // where they are empty; only the room number itself must hold something.
    for (const QString& name :
         {u"building"_s, u"floor"_s, u"room"_s, u"guest"_s, u"checkin"_s, u"checkout"_s}) {
        if (!parser.isSet(name))
            throw DoorlockError(u"issue needs --"_s + name + u'.');
    }
    TIssueCardFields& issue = commandLine.Issue;
    // Register is optional: an option not given yields an empty value.
    issue.RegisterId = parser.value(u"register"_s);
    issue.BuildingCode = parser.value(u"building"_s);
    issue.FloorCode = parser.value(u"floor"_s);
    issue.RoomNo = parser.value(u"room"_s);
    // Only the room must hold something; building and floor may be given as empty strings.
    if (issue.RoomNo.isEmpty())
        throw DoorlockError(u"--room must not be empty."_s);
    issue.GuestName = parser.value(u"guest"_s);
    const TDateAndTime checkIn = SplitDateTime(u"checkin"_s, parser.value(u"checkin"_s));
    const TDateAndTime checkOut = SplitDateTime(u"checkout"_s, parser.value(u"checkout"_s));
    issue.CheckInDate = checkIn.Date;
    issue.CheckInTime = checkIn.Time;
    issue.CheckOutDate = checkOut.Date;
    issue.CheckOutTime = checkOut.Time;
    // IsCopy is carried as the text "1" or "0".
    issue.IsCopy = parser.isSet(u"copy"_s) ? u"1"_s : u"0"_s;
    return commandLine;
}

QString TSendCommandLine::Usage()
{
    // The exit statuses listed here are the values of TExitCode in doorlock-send.cpp.
    return uR"(Sends one door request to the door-lock interface and prints its answer.

Usage:
  doorlock-send issue --building CODE --floor CODE --room NUMBER --guest NAME
                      --checkin "YYYY-MM-DD HH:MM[:SS]" --checkout "YYYY-MM-DD HH:MM[:SS]"
                      [--copy] [--register ID] [options]
  doorlock-send read [options]
  doorlock-send erase [options]
  doorlock-send raw FILE [options]       send FILE's bytes unchanged ("-" reads standard input)

Options:
  --host HOST          the interface's host (default 127.0.0.1)
  --port PORT          the interface's port (default 8886)
  --timeout SECONDS    give up when no answer came within this time (default 30)
  --print-request      show the request before it is sent
  -h, --help           show this text

Issue options:
  --copy               issue a copy card for a room whose guest already holds a card
  --register ID        the registration id kept with the issue record (default empty)

Exit status:
  0   the answer's ResultCode is 200
  1   the answer's ResultCode is anything else (500: the encoder failed)
  2   the interface closed the connection without an answer
  3   no connection, no answer in time, or an answer that cannot be read
  64  the command line is not usable
)"_s;
}
