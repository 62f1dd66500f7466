#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// Who may call the door-lock port: addresses and CIDR ranges, IPv4 and IPv6, separated by
// commas ("192.168.10.5, 10.20.0.0/16, fd00::/8"). An empty list lets everyone in, as the
// interface always has. An entry that cannot be read lets nobody in (a typo must not open the
// port); Rejected names such entries so start-up can log them. Immutable once parsed, so any
// thread may ask.
class TAllowedHosts
{
public:
    TAllowedHosts() = default;
    static TAllowedHosts Parse(const QString& text);

    bool AllowsEveryone() const { return m_ranges.empty() && m_rejected.isEmpty(); }
    bool Allows(const QHostAddress& peer) const;
    // The entries that were read: addresses and ranges.
    qsizetype Size() const { return static_cast<qsizetype>(m_ranges.size()); }
    const QStringList& Rejected() const { return m_rejected; }

private:
    std::vector<std::pair<QHostAddress, int>> m_ranges; // address and prefix length
    QStringList m_rejected;
};
