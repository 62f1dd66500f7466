#include "service/AllowedHosts.h"

TAllowedHosts TAllowedHosts::Parse(const QString& text)
{
    TAllowedHosts hosts;
    for (const QString& part : text.split(u',')) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry.contains(u'/')) {
            const auto range = QHostAddress::parseSubnet(entry);
            if (range.second >= 0)
                hosts.m_ranges.push_back(range);
            else
                hosts.m_rejected.append(entry);
            continue;
        }
        const QHostAddress address(entry);
        if (address.isNull() || address.protocol() == QAbstractSocket::UnknownNetworkLayerProtocol)
            hosts.m_rejected.append(entry);
        else
            hosts.m_ranges.emplace_back(
                address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128);
    }
    return hosts;
}

bool TAllowedHosts::Allows(const QHostAddress& peer) const
{
    if (AllowsEveryone())
        return true;
    // An IPv4 caller may show up in IPv6 form (::ffff:a.b.c.d); the list names it in IPv4.
    QHostAddress address = peer;
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(ipv4);
    address.setScopeId(QString());
    for (const auto& range : m_ranges) {
        if (address.isInSubnet(range))
            return true;
    }
    return false;
}
