#pragma once

#include "doorlock/CardIssue.h"

#include <QString>

class TRequestDocument;
class TSysOption;

// One door request as the handler works on it: read once, on the serving thread, into its kind and,
// for an IssueCard, the card to write. Everything after works on this value.
// A plain value: thread-safe for concurrent reads.
struct TDoorRequest
{
    enum class TKind
    {
        None, // any other type: nothing to do
        IssueCard,
        ReadCard,
        EraseCard
    };

    // The kind comes from the root's type attribute, white space around it ignored and case
    // kept. An IssueCard's values are read by position, with the delays of the settings applied;
    // throws DoorlockError when one cannot be read, so such a request changes nothing.
    static TDoorRequest Read(const TRequestDocument& document, const TSysOption& sysOption);
    // What can be read of a request whose values cannot: its kind and, for an IssueCard, the
    // room's texts. Never throws.
    static TDoorRequest Identify(const TRequestDocument& document);

    // The copy flag of a request: a decimal number is true when not zero; otherwise "True" or
    // "False" in any case; anything else is false.
    static bool ReadCopyFlag(const QString& text);

    TKind Kind = TKind::None;
    TCardIssue Card; // IssueCard only
};
