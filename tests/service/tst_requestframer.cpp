/*
 * Drives TRequestFramer through table-driven cases. Each row feeds a list of byte pieces to Feed
 * one at a time, then checks the final state and, unless the request was refused, the collected
 * body. The rows set the framing rules these tests expect: a request ends at the first NUL byte,
 * bytes after it are ignored, and CR LF stays in the body. A body of exactly Max bytes is
 * accepted, while Max + 1 is refused whether or not a terminator ever arrives. A separate test
 * checks that the state Feed returns stops changing once Complete or TooLong has been reached.
 */
#include "service/RequestFramer.h"
#include "service/WireFormat.h"

#include <QList>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The body limit the framer is tested against; rows are built at exactly this size and one byte
// past it.
constexpr qsizetype Max = TWireFormat::MaxRequestBytes;

// Splits the bytes into pieces of the given size (the last may be shorter).
QList<QByteArray> Pieces(const QByteArray& bytes, qsizetype pieceSize)
{
    // Example: 10 bytes with pieceSize 4 give pieces of 4, 4 and 2 bytes. Empty input gives an
    // empty list, and pieceSize must be positive or the loop never advances.
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        pieces.append(bytes.mid(at, pieceSize));
    return pieces;
}

// Takes the body by value, so the caller's array never gets the NUL that ends a request.
QByteArray Terminated(QByteArray body)
{
    body.append('\0');
    return body;
}

} // namespace

using TState = TRequestFramer::TState;
// Registering TState lets QTest store it in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(TRequestFramer::TState)

class tst_RequestFramer : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void ignoresBytesAfterTheOutcome();
};

void tst_RequestFramer::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<TState>("state");
    QTest::addColumn<QByteArray>("body");

    const QByteArray longest(Max, 'a');
    const QByteArray tooLong(Max + 1, 'a');

    QTest::newRow("short request") << QList{"<a/>\0"_ba} << TState::Complete << "<a/>"_ba;
    QTest::newRow("terminator first") << QList{"\0"_ba} << TState::Complete << QByteArray();
    QTest::newRow("terminator first, then more")
        << QList{"\0<a/>\0"_ba} << TState::Complete << QByteArray();
    QTest::newRow("bytes after the terminator ignored")
        << QList{"<a/>\0<b/>\0junk"_ba} << TState::Complete << "<a/>"_ba;
    QTest::newRow("CR LF kept") << QList{"<a/>\r\n\0"_ba} << TState::Complete << "<a/>\r\n"_ba;
    QTest::newRow("no terminator yet")
        << QList{"<a/>"_ba, "<b/>"_ba} << TState::NeedMore << "<a/><b/>"_ba;
    QTest::newRow("request in many pieces")
        << Pieces("<Request type=\"ReadCard\"></Request>\0"_ba, 3) << TState::Complete
        << "<Request type=\"ReadCard\"></Request>"_ba;

    QTest::newRow("longest body in one piece")
        << QList{Terminated(longest)} << TState::Complete << longest;
    QTest::newRow("longest body in many pieces")
        << Pieces(Terminated(longest), 1000) << TState::Complete << longest;
    QTest::newRow("longest body, terminator alone at byte 16385")
        << (Pieces(longest, 4096) << "\0"_ba) << TState::Complete << longest;
    QTest::newRow("longest body with more behind the terminator")
        << QList{Terminated(longest).append(100, 'z')} << TState::Complete << longest;

    QTest::newRow("body one too long in one piece")
        << QList{Terminated(tooLong)} << TState::TooLong << QByteArray();
    QTest::newRow("body one too long in many pieces")
        << Pieces(Terminated(tooLong), 1000) << TState::TooLong << QByteArray();
    QTest::newRow("body one too long, terminator alone")
        << (Pieces(tooLong, 4096) << "\0"_ba) << TState::TooLong << QByteArray();
    // Exactly Max bytes with no terminator is still NeedMore, because the limit counts body bytes
    // only; the next row shows that one more byte tips it to TooLong.
    QTest::newRow("limit reached without terminator")
        << QList{longest} << TState::NeedMore << longest;
    QTest::newRow("limit passed without terminator")
        << QList{longest, "a"_ba} << TState::TooLong << QByteArray();
    QTest::newRow("flood without terminator")
        << QList{QByteArray(10 * Max, 'f')} << TState::TooLong << QByteArray();
}

void tst_RequestFramer::frames()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(TState, state);
    QFETCH(QByteArray, body);

    TRequestFramer framer;
    for (const QByteArray& piece : pieces)
        framer.Feed(piece);
    QCOMPARE(framer.State(), state);
    // These tests leave the body of a refused request unspecified, so it is compared only for
    // Complete and NeedMore.
    if (state != TState::TooLong)
        QCOMPARE(framer.Body(), body);
}

void tst_RequestFramer::ignoresBytesAfterTheOutcome()
{
    TRequestFramer complete;
    // Feed returns the state after consuming its piece; the second call must neither change the
    // outcome nor append to the body.
    QCOMPARE(complete.Feed("<a/>\0"_ba), TState::Complete);
    QCOMPARE(complete.Feed("<b/>\0"_ba), TState::Complete);
    QCOMPARE(complete.Body(), "<a/>"_ba);

    TRequestFramer refused;
    QCOMPARE(refused.Feed(QByteArray(Max + 1, 'a')), TState::TooLong);
    // A terminator that arrives after refusal does not turn the bytes into a request.
    QCOMPARE(refused.Feed("\0"_ba), TState::TooLong);
}

QTEST_GUILESS_MAIN(tst_RequestFramer)
#include "tst_requestframer.moc"
