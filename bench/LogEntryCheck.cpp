/*
 * Decodes a GBK operation log and splits it into entries, each ending at the first CR LF that is
 * followed by a stamp or ends the text, then counts what it finds into a TLogCheckResult.
 * IsStampAt matches the fixed stamp pattern, HasStampInside looks for one anywhere else, and
 * KindOf folds each run of digits to '#' so that entries differ only by their text. Requests given
 * through AddKnownRequest before Check must match received entries exactly; with none given,
 * received entries are only searched for a stray stamp. Counters keep counting after the problem
 * list is full.
 */
#include "LogEntryCheck.h"

#include <QStringDecoder>

using namespace Qt::Literals::StringLiterals;

namespace {

// The length includes the space after the time, so the entry text starts right after it.
constexpr qsizetype StampLength = 20; // "yyyy-mm-dd hh:nn:ss "
// The prefix ends in CR LF, so the request itself starts on the line after the stamp.
const QString ReceivedPrefix = u"收到消息: \r\n"_s;
// Caps only the human-readable list.
constexpr qsizetype MaxProblems = 10;

// A 'd' in the pattern accepts any ASCII digit and every other position must match exactly, so
// "2030-13-45 99:99:99 " still counts as a stamp; the bounds test comes first so short text never
// indexes past its end.
bool IsStampAt(const QString& text, qsizetype at)
{
    if (at < 0 || at + StampLength > text.size())
        return false;
    static constexpr char pattern[] = "dddd-dd-dd dd:dd:dd ";
    for (qsizetype i = 0; i < StampLength; ++i) {
        const QChar c = text[at + i];
        if (pattern[i] == 'd' ? !(c >= u'0' && c <= u'9') : c != QChar::fromLatin1(pattern[i]))
            return false;
    }
    return true;
}

bool HasStampInside(const QString& text)
{
    for (qsizetype i = 0; i + StampLength <= text.size(); ++i) {
        // The first '-' of a stamp sits 4 characters in, so a stamp is tried only at i - 4 of each
        // dash.
        if (text[i] == u'-' && i >= 4 && IsStampAt(text, i - 4))
            return true;
    }
    return false;
}

} // namespace

void TLogEntryCheck::AddKnownRequest(const QString& text)
{
    m_known.insert(text);
}

// Each run of digits becomes one '#': "room 0801 code 12" gives "room # code #". The loop stops
// once the kind reaches 80 characters, so longer texts of one shape share a kind.
QString TLogEntryCheck::KindOf(const QString& text)
{
    QString kind;
    bool inNumber = false;
    for (const QChar c : text) {
        const bool digit = c >= u'0' && c <= u'9';
        if (!digit)
            kind += c;
        else if (!inNumber)
            kind += u'#';
        inNumber = digit;
        if (kind.size() >= 80)
            break;
    }
    return kind;
}

TLogCheckResult TLogEntryCheck::Check(const QByteArray& gbk) const
{
    TLogCheckResult result;
    // The decoder is stateless and its error flag is read after the whole buffer is decoded, so
    // the text is still checked even when some bytes are not GBK.
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(gbk);
    result.BadEncoding = decoder.hasError();
    // Adds a line only while fewer than MaxProblems are listed, and cuts the sample to 120
    // characters.
    const auto problem = [&](qsizetype entry, const QString& what, const QString& sample) {
        if (result.Problems.size() < MaxProblems)
            result.Problems << u"entry %1: %2: %3"_s.arg(entry).arg(what, sample.left(120));
    };
    if (result.BadEncoding)
        result.Problems << u"bytes that are not GBK"_s;
    if (text.isEmpty())
        return result;
    // A missing stamp at the very start is counted once here; the loop below skips that entry
    // without counting it again.
    if (!IsStampAt(text, 0)) {
        ++result.Torn;
        problem(0, u"the log does not start with a stamp"_s, text);
    }

    QString lastStamp;
    qsizetype begin = 0;
    while (begin < text.size()) {
        // The entry runs to the first CR LF that is followed by a stamp or ends the file.
        qsizetype end = -1;
        // A CR LF not followed by a stamp belongs to the entry, which keeps a request's own line
        // breaks inside its entry.
        for (qsizetype from = begin;;) {
            const qsizetype crlf = text.indexOf(u"\r\n"_s, from);
            if (crlf < 0)
                break;
            if (crlf + 2 == text.size() || IsStampAt(text, crlf + 2)) {
                end = crlf;
                break;
            }
            from = crlf + 2;
        }
        const qsizetype index = result.Entries++;
        // No closing CR LF means the rest of the text is one cut entry, and nothing after it can
        // be split.
        if (end < 0) {
            ++result.Torn;
            problem(index, u"the last entry has no CR LF at its end"_s, text.mid(begin));
            break;
        }
        const QString entry = text.mid(begin, end - begin);
        begin = end + 2;
        if (!IsStampAt(entry, 0))
            continue; // only the first entry can lack its stamp; counted above

        // Comparing the 19 characters as strings orders them by time because every field is
        // zero-padded and fixed in width; equal stamps pass.
        const QString stamp = entry.left(StampLength - 1);
        if (stamp < lastStamp) {
            ++result.OutOfOrder;
            problem(index, u"stamp earlier than the entry before"_s, entry);
        }
        // Updated even when out of order, so each entry is compared only with the one just before
        // it.
        lastStamp = stamp;

        const QString body = entry.mid(StampLength);
        // Received entries may span lines, so the line-break test below does not apply to them.
        if (body.startsWith(ReceivedPrefix)) {
            ++result.Received;
            ++result.Kinds[u"收到消息: "_s];
            const QString request = body.mid(ReceivedPrefix.size());
            if (!m_known.isEmpty() && !m_known.contains(request)) {
                ++result.UnknownRequests;
                problem(index, u"a request that was never sent (cut or mixed)"_s, request);
            } else if (m_known.isEmpty() && HasStampInside(request)) {
                ++result.Torn;
                problem(index, u"a stamp inside the request"_s, request);
            }
            continue;
        }
        ++result.Kinds[KindOf(body)];
        // Any CR or LF in a one-line entry means another entry's text ran into it.
        if (body.contains(u'\r') || body.contains(u'\n')) {
            ++result.Torn;
            problem(index, u"a line break inside a one-line entry"_s, body);
        } else if (HasStampInside(body)) {
            ++result.Torn;
            problem(index, u"a stamp in the middle of a line"_s, body);
        }
    }
    return result;
}
