#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// Who may call the door-lock port: addresses and CIDR ranges, IPv4 and IPv6, separated by
// commas ("192.168.10.5, 10.20.0.0/16, fd00::/8"). An empty list lets everyone in, as the
// interface always has; a list of nothing but commas and blanks lets nobody in. An entry that
// cannot be read, or that could mean more than its writer saw, lets nobody in (a typo must not open
// the port): a range with bits set beyond its prefix, a prefix of 0 other than the explicit
// 0.0.0.0/0 or ::/0, an IPv4 address not written as four decimal numbers (192.168.1.010 would be
// read in octal). Rejected names such entries so start-up can log them. An IPv4-mapped entry
// (::ffff:10.0.0.5) stands for its IPv4 address. Immutable once parsed, so any thread may ask.
class TAllowedHosts
{
public:
    struct TRejected
    {
        QString Entry;
        QString Reason; // empty when the entry is no address at all
    };

    TAllowedHosts() = default;
    static TAllowedHosts Parse(const QString& text);

    // Only a list that is empty or blank lets everyone in.
    bool AllowsEveryone() const { return !m_named; }
    // A list was written but names no usable address (only commas, or every entry refused).
    bool AllowsNobody() const { return m_named && m_ranges.empty(); }
    bool Allows(const QHostAddress& peer) const;
    const std::vector<TRejected>& Rejected() const { return m_rejected; }
    // One log line per rejected entry: which entry, and why.
    QStringList RejectionLines() const;
    // The entries that were read: addresses and ranges.
    qsizetype Size() const { return static_cast<qsizetype>(m_ranges.size()); }

private:
    std::vector<std::pair<QHostAddress, int>> m_ranges; // address and prefix length
    std::vector<TRejected> m_rejected;
    bool m_named = false; // the text held more than blanks
};
