/*
 * Parses a request into offsets, not copies. TReader scans the document's own string once and
 * records the root's name and attributes and one TNode per direct child of the root, each as a
 * TRange into m_text; it throws DoorlockError when the structure breaks. The accessors slice
 * m_text by those ranges and decode references only when a value is asked for. The helpers in the
 * anonymous namespace classify characters, read references and shorten names quoted in error
 * messages.
 */
#include "service/RequestDocument.h"

#include "core/DoorlockError.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Control characters count as white space too, so stray ones never shift a position.
bool IsBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

bool IsBlankOnly(QStringView text)
{
    for (QChar c : text) {
        if (!IsBlank(c))
            return false;
    }
    return true;
}

// What may follow '<' to open an element; anything else leaves the '<' as text.
bool IsNameStart(QChar c)
{
    // So '< a', '<>' or '<=' stay text, while '<1' or '<é' open an element.
    return !IsBlank(c) && c != u'<' && c != u'>' && c != u'=' && c != u'"' && c != u'\'';
}

// Returns -1 for anything that is not a digit in the base, which ends the digit loop in
// ReadReference; letters count only in base 16.
int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads the reference that starts with the '&' at the front of text. A number that cannot be
// a character (zero, a surrogate, beyond U+10FFFF, no digits) is no reference: it stays.
bool ReadReference(QStringView text, qsizetype& length, char32_t& code)
{
    // Named forms are matched by prefix, including their ';' and their case, so '&amp' without ';'
    // or '&AMP;' stays as written.
    static constexpr struct
    {
        QStringView Name;
        char16_t Char;
    } named[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&apos;", u'\''}, {u"&quot;", u'"'}};
    for (const auto& entry : named) {
        if (text.startsWith(entry.Name)) {
            length = entry.Name.size();
            code = entry.Char;
            return true;
        }
    }
    // Any other name, such as '&nbsp;', is no reference and stays.
    if (text.size() < 2 || text[1] != u'#')
        return false;
    qsizetype i = 2;
    int base = 10;
    if (i < text.size() && (text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    }
    const qsizetype digitsBegin = i;
    char32_t value = 0;
    bool tooBig = false;
    for (int digit = 0; i < text.size() && (digit = DigitValue(text[i], base)) >= 0; ++i) {
        // Keep reading the digits of a huge number, but stop growing the value.
        if (!tooBig) {
            value = value * char32_t(base) + char32_t(digit);
            // The value stops growing once it passes 0x10FFFF, so it stays below 0x10FFFF * 16 +
            // 16 and cannot wrap, however many digits follow.
            tooBig = value > 0x10FFFF;
        }
    }
    // No digits ('&#;', '&#x;'), or anything but ';' right after them, means no reference: '&#65 '
    // stays as written.
    if (i == digitsBegin || i >= text.size() || text[i] != u';')
        return false;
    if (tooBig || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    // The length runs from '&' through ';': for '&#x41;' the digits end at index 5, so the length
    // is 6 and the code is 0x41.
    length = i + 1;
    code = value;
    return true;
}

QString DecodeReferences(QStringView text)
{
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (amp >= 0) {
        qsizetype length = 0;
        char32_t code = 0;
        // Text since the last reference is copied only on a match; a failed '&' stays inside the
        // pending slice and goes out with it.
        if (ReadReference(text.sliced(amp), length, code)) {
            out.append(text.sliced(copied, amp - copied));
            if (QChar::requiresSurrogates(code)) {
                out.append(QChar(QChar::highSurrogate(code)));
                out.append(QChar(QChar::lowSurrogate(code)));
            } else {
                out.append(QChar(char16_t(code)));
            }
            copied = amp + length;
            // The search resumes after the reference, so a decoded '&' is never read again:
            // '&amp;lt;' gives '&lt;', not '<'.
            amp = text.indexOf(u'&', copied);
        } else {
            amp = text.indexOf(u'&', amp + 1);
        }
    }
    out.append(text.sliced(copied));
    return out;
}

// Names in messages are cut short: a hostile request must not make a huge message.
QString Excerpt(QStringView text)
{
    constexpr qsizetype maxLength = 40;
    if (text.size() <= maxLength)
        return text.toString();
    return text.first(maxLength).toString() + u"..."_s;
}

} // namespace

// One pass over the text with an explicit stack of open elements: no recursion, and every
// character is looked at a bounded number of times.
class TRequestDocument::TReader
{
public:
    // m_text views the document's string, which must stay unchanged while Run fills the document.
    explicit TReader(TRequestDocument& document)
        : m_doc(document), m_text(document.m_text), m_size(m_text.size())
    {}

    void Run()
    {
        if (m_size == 0)
            Fail(u"the text is empty"_s);
        qsizetype textBegin = 0;
        // Text runs and markup alternate: each run ends at the next markup, and ReadMarkup returns
        // where the following run begins. Empty runs between adjacent tags are passed on too,
        // since EndTextRun must settle a pending element text.
        for (;;) {
            const qsizetype markup = NextMarkup(textBegin);
            EndTextRun(TRange{textBegin, markup});
            if (markup == m_size)
                break;
            textBegin = ReadMarkup(markup);
        }
        if (!m_open.empty()) {
            // Range names start just after '<', so Begin - 1 points the message at the '<' itself.
            Fail(u"element <"_s + Excerpt(View(m_open.back())) + u"> opened at "_s +
                 Where(m_open.back().Begin - 1) + u" is still open at the end of the text"_s);
        }
        if (m_root == TRootState::NotSeen)
            Fail(u"the text holds no element"_s);
    }

private:
    enum class TRootState
    {
        NotSeen,
        Open,
        Closed
    };

    [[noreturn]] void Fail(const QString& detail) const
    {
        throw DoorlockError(u"The request is not readable XML: "_s + detail);
    }

    QString Where(qsizetype offset) const
    {
        const QStringView before = m_text.first(offset);
        const qsizetype lineStart = before.lastIndexOf(u'\n') + 1;
        return u"line %1, column %2"_s.arg(before.count(u'\n') + 1).arg(offset - lineStart + 1);
    }

    QStringView View(TRange range) const
    {
        return m_text.sliced(range.Begin, range.End - range.Begin);
    }

    // True only while the root is open and nothing inside it is, so deeper nodes, and anything
    // before or after the root, take no position.
    bool DirectlyInRoot() const { return m_root == TRootState::Open && m_open.size() == 1; }

    void AddPosition(TNodeKind kind, TRange content)
    {
        if (DirectlyInRoot())
            m_doc.m_positions.push_back(TNode{kind, content});
    }

    // The next '<' that opens markup, or the end of the text.
    qsizetype NextMarkup(qsizetype from) const
    {
        for (;;) {
            const qsizetype lt = m_text.indexOf(u'<', from);
            if (lt < 0)
                return m_size;
            // A '<' as the very last character fails, even though a '<' followed by a blank would
            // be text.
            if (lt + 1 == m_size)
                Fail(u"the text ends with '<'"_s);
            const QChar next = m_text[lt + 1];
            // A '<' followed by a blank, '<', '>', '=' or a quote is text, and the search moves
            // past it.
            if (next == u'/' || next == u'!' || next == u'?' || IsNameStart(next))
                return lt;
            from = lt + 1;
        }
    }

    // In '<r><a>x<b/>y</a>z</r>', the element a gets 'x'; '<b/>' and 'y' lie deeper and take
    // nothing; 'z' becomes position 1, a Text.
    void EndTextRun(TRange run)
    {
        // The run is taken even when empty or blank, whichever markup ends it.
        if (m_textOwner >= 0) {
            // The text of an element child ends at the element's first child node.
            m_doc.m_positions[std::size_t(m_textOwner)].Content = run;
            m_textOwner = -1;
        } else if (!m_doc.m_positions.empty() && !IsBlankOnly(View(run))) {
            // Text before the root's first child is the root's own and takes no position.
            AddPosition(TNodeKind::Text, run);
        }
    }

    qsizetype Find(QStringView what, qsizetype from, qsizetype markup, const QString& kind) const
    {
        const qsizetype at = m_text.indexOf(what, from);
        if (at < 0)
            Fail(u"unterminated "_s + kind + u" starting at "_s + Where(markup));
        return at;
    }

    // Returns the offset just after the markup that starts at markup.
    qsizetype ReadMarkup(qsizetype markup)
    {
        const QChar next = m_text[markup + 1];
        if (next == u'/')
            return ReadCloseTag(markup);
        // A processing instruction such as '<?xml ...?>' before the root is read but takes no
        // position.
        if (next == u'?') {
            const qsizetype end = Find(u"?>", markup + 2, markup, u"processing instruction"_s);
            AddPosition(TNodeKind::ProcessingInstruction, TRange{markup + 2, end});
            return end + 2;
        }
        if (next == u'!') {
            const QStringView rest = m_text.sliced(markup);
            // Comments and CDATA are tried first; any other '<!', such as '<!DOCTYPE', is a
            // declaration whose content runs from after '<!' to its closing '>'.
            if (rest.startsWith(u"<!--")) {
                const qsizetype end = Find(u"-->", markup + 4, markup, u"comment"_s);
                AddPosition(TNodeKind::Comment, TRange{markup + 4, end});
                return end + 3;
            }
            if (rest.startsWith(u"<![CDATA[")) {
                const qsizetype end = Find(u"]]>", markup + 9, markup, u"CDATA section"_s);
                AddPosition(TNodeKind::CData, TRange{markup + 9, end});
                return end + 3;
            }
            const qsizetype end = FindDeclarationEnd(markup);
            AddPosition(TNodeKind::Declaration, TRange{markup + 2, end});
            return end + 1;
        }
        return ReadStartTag(markup);
    }

    // A declaration ends at the first '>' outside quotes and outside an internal subset in
    // brackets; comments and processing instructions inside the subset may hold any of these.
    qsizetype FindDeclarationEnd(qsizetype markup) const
    {
        const QString kind = u"declaration"_s;
        qsizetype depth = 0;
        qsizetype i = markup + 2;
        // For '<!DOCTYPE r [<!ENTITY e "a>b">]>', the quoted '>' is skipped and the '>' closing
        // the ENTITY is passed at depth 1, so only the last '>' ends the declaration.
        while (i < m_size) {
            const QChar c = m_text[i];
            if (c == u'"' || c == u'\'') {
                i = Find(QStringView(&c, 1), i + 1, markup, kind) + 1;
            } else if (depth > 0 && m_text.sliced(i).startsWith(u"<!--")) {
                i = Find(u"-->", i + 4, markup, kind) + 3;
            } else if (depth > 0 && m_text.sliced(i).startsWith(u"<?")) {
                i = Find(u"?>", i + 2, markup, kind) + 2;
            } else {
                // A ']' at depth 0 is passed over, so depth never goes below 0.
                if (c == u'[')
                    ++depth;
                else if (c == u']' && depth > 0)
                    --depth;
                else if (c == u'>' && depth == 0)
                    return i;
                ++i;
            }
        }
        Fail(u"unterminated declaration starting at "_s + Where(markup));
    }

    qsizetype SkipBlanks(qsizetype i) const
    {
        while (i < m_size && IsBlank(m_text[i]))
            ++i;
        return i;
    }

    qsizetype ReadStartTag(qsizetype markup)
    {
        qsizetype i = markup + 1;
        while (i < m_size && !IsBlank(m_text[i]) && m_text[i] != u'>' && m_text[i] != u'/')
            ++i;
        const TRange name{markup + 1, i};
        // Only the first start tag in the text becomes the root, and only its attributes are kept.
        const bool isRoot = m_root == TRootState::NotSeen;
        const auto unterminated = [&] {
            Fail(u"unterminated tag <"_s + Excerpt(View(name)) + u" starting at "_s +
                 Where(markup));
        };
        bool selfClosing = false;
        for (;;) {
            i = SkipBlanks(i);
            if (i >= m_size)
                unterminated();
            const QChar c = m_text[i];
            if (c == u'>') {
                ++i;
                break;
            }
            if (c == u'/') {
                if (i + 1 < m_size && m_text[i + 1] == u'>') {
                    selfClosing = true;
                    i += 2;
                    break;
                }
                ++i; // a stray '/' inside a tag is passed over
                continue;
            }
            if (c == u'"' || c == u'\'') { // a value without a name is passed over
                const qsizetype close = m_text.indexOf(c, i + 1);
                if (close < 0)
                    unterminated();
                i = close + 1;
                continue;
            }
            if (c == u'=') {
                ++i;
                continue;
            }
            const qsizetype nameBegin = i;
            while (i < m_size && !IsBlank(m_text[i]) && m_text[i] != u'=' && m_text[i] != u'>' &&
                   m_text[i] != u'/')
                ++i;
            // The value starts as an empty range at the name's end, so an attribute without '='
            // reads as '', the same as a missing one.
            TAttribute attribute{TRange{nameBegin, i}, TRange{i, i}};
            qsizetype j = SkipBlanks(i);
            if (j < m_size && m_text[j] == u'=') {
                j = SkipBlanks(j + 1);
                if (j >= m_size)
                    unterminated();
                const QChar quote = m_text[j];
                // A quoted value may hold '>', '/' and line breaks; its range leaves out the
                // quotes.
                if (quote == u'"' || quote == u'\'') {
                    const qsizetype close = m_text.indexOf(quote, j + 1);
                    if (close < 0)
                        unterminated();
                    attribute.Value = TRange{j + 1, close};
                    i = close + 1;
                } else {
                    // Without quotes a value runs up to a blank or the end of the tag.
                    const qsizetype valueBegin = j;
                    // A lone '/' belongs to the value but '/>' ends it: 'a=x/y' gives 'x/y', while
                    // 'a=x/>' gives 'x' and closes the tag.
                    while (j < m_size && !IsBlank(m_text[j]) && m_text[j] != u'>' &&
                           !(m_text[j] == u'/' && j + 1 < m_size && m_text[j + 1] == u'>'))
                        ++j;
                    attribute.Value = TRange{valueBegin, j};
                    i = j;
                }
            }
            if (isRoot)
                m_doc.m_rootAttributes.push_back(attribute);
        }

        if (DirectlyInRoot()) {
            // An element child's content starts as an empty range just after its tag, so a
            // self-closing child yields '' and only an open child waits for its text.
            m_doc.m_positions.push_back(TNode{TNodeKind::Element, TRange{i, i}});
            if (!selfClosing)
                m_textOwner = qsizetype(m_doc.m_positions.size()) - 1;
        }
        if (isRoot) {
            m_doc.m_rootName = name;
            // '<r/>' is a complete document with no positions.
            m_root = selfClosing ? TRootState::Closed : TRootState::Open;
        }
        if (!selfClosing)
            m_open.push_back(name);
        return i;
    }

    qsizetype ReadCloseTag(qsizetype markup)
    {
        qsizetype i = markup + 2;
        while (i < m_size && !IsBlank(m_text[i]) && m_text[i] != u'>')
            ++i;
        const TRange name{markup + 2, i};
        // Anything between the name and '>' is passed over.
        const qsizetype end = m_text.indexOf(u'>', i);
        if (end < 0) {
            Fail(u"unterminated close tag </"_s + Excerpt(View(name)) + u" starting at "_s +
                 Where(markup));
        }
        if (m_open.empty()) {
            Fail(u"close tag </"_s + Excerpt(View(name)) + u"> at "_s + Where(markup) +
                 u" has no open element"_s);
        }
        const TRange open = m_open.back();
        if (View(name).compare(View(open), Qt::CaseInsensitive) != 0) {
            Fail(u"close tag </"_s + Excerpt(View(name)) + u"> at "_s + Where(markup) +
                 u" does not match <"_s + Excerpt(View(open)) + u"> opened at "_s +
                 Where(open.Begin - 1));
        }
        m_open.pop_back();
        // The root closes when the stack empties. A later top-level element is still checked for
        // nesting but never moves m_root away from Closed.
        if (m_open.empty() && m_root == TRootState::Open)
            m_root = TRootState::Closed;
        return end + 1;
    }

    TRequestDocument& m_doc;
    const QStringView m_text;
    const qsizetype m_size;
    std::vector<TRange> m_open; // names of the open elements, innermost last
    TRootState m_root = TRootState::NotSeen;
    qsizetype m_textOwner = -1; // the element child whose leading text is being read
};

TRequestDocument TRequestDocument::Parse(QStringView text)
{
    TRequestDocument document;
    // The reader's view and every range point into this copy. Ranges are offsets, not pointers, so
    // returning the document by value leaves them valid.
    document.m_text = text.toString();
    TReader(document).Run();
    return document;
}

QString TRequestDocument::RootName() const
{
    return View(m_rootName).toString();
}

QString TRequestDocument::RootAttribute(QStringView name) const
{
    for (const TAttribute& attribute : m_rootAttributes) {
        // Attributes are kept in tag order, duplicates included, so the first match wins.
        if (View(attribute.Name).compare(name, Qt::CaseInsensitive) == 0)
            return DecodeReferences(View(attribute.Value));
    }
    return QString();
}

TRequestDocument::TNodeKind TRequestDocument::PositionKind(qsizetype position) const
{
    return NodeAt(position).Kind;
}

QString TRequestDocument::ElementText(qsizetype position) const
{
    const TNode& node = NodeAt(position);
    const QStringView content = View(node.Content);
    switch (node.Kind) {
    // An element holding '&#32;' yields ' ', while one holding a written blank yields ''.
    case TNodeKind::Element:
        // Blankness is judged as written, before references are decoded.
        return IsBlankOnly(content) ? QString() : DecodeReferences(content);
    case TNodeKind::Text:
        return DecodeReferences(content);
    case TNodeKind::Comment:
    case TNodeKind::CData:
    case TNodeKind::ProcessingInstruction:
    case TNodeKind::Declaration:
        break;
    }
    // Other kinds come back as written: a CDATA section holding 'a&amp;b' gives exactly that.
    return content.toString();
}

QStringView TRequestDocument::View(TRange range) const
{
    return QStringView(m_text).sliced(range.Begin, range.End - range.Begin);
}

const TRequestDocument::TNode& TRequestDocument::NodeAt(qsizetype position) const
{
    // Positions count from 0, so with 3 children, position 3 already fails; the message names the
    // count.
    if (position < 0 || position >= PositionCount()) {
        throw DoorlockError(
            u"The request has no value at position %1: its root has %2 child nodes"_s.arg(position)
                .arg(PositionCount()));
    }
    return m_positions[std::size_t(position)];
}
