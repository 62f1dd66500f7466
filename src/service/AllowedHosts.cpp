#include "service/AllowedHosts.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// Qt reads "10.1", "0x0a.0.0.1" and "167772161" as IPv4 addresses, and a part with a leading
// zero in octal; in a list of who may issue keys only the form people mean is taken.
QString DottedQuadProblem(const QString& text)
{
    static const QRegularExpression part(u"^[0-9]{1,3}$"_s);
    const QStringList parts = text.split(u'.');
    bool leadingZero = false;
    for (const QString& number : parts) {
        if (!part.match(number).hasMatch())
            return u"IPv4 地址须写成四个十进制数"_s;
        leadingZero = leadingZero || (number.size() > 1 && number.front() == u'0');
    }
    if (parts.size() != 4)
        return u"IPv4 地址须写成四个十进制数"_s;
    if (leadingZero)
        return u"IPv4 地址的数不能以 0 开头（会被读作八进制）"_s;
    return {};
}

const QString EveryAddress = u"前缀 /0 让所有地址通过；确需如此请写 0.0.0.0/0 或 ::/0"_s;

} // namespace

TAllowedHosts TAllowedHosts::Parse(const QString& text)
{
    TAllowedHosts hosts;
    hosts.m_named = !text.trimmed().isEmpty();
    for (const QString& part : text.split(u',')) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype slash = entry.indexOf(u'/');
        const QString addressText = entry.left(slash).trimmed();
        const QHostAddress address(addressText);
        const bool ipv4 = address.protocol() == QAbstractSocket::IPv4Protocol;
        std::pair<QHostAddress, int> range{address, ipv4 ? 32 : 128};
        if (slash >= 0)
            range = QHostAddress::parseSubnet(addressText + u'/' + entry.mid(slash + 1).trimmed());
        if (address.isNull() ||
            address.protocol() == QAbstractSocket::UnknownNetworkLayerProtocol ||
            range.second < 0) {
            hosts.m_rejected.push_back({entry, {}});
            continue;
        }
        QString problem;
        if (ipv4)
            problem = DottedQuadProblem(addressText);
        // A netmask after the slash is held to the same form.
        if (problem.isEmpty() && slash >= 0 && entry.mid(slash + 1).contains(u'.'))
            problem = DottedQuadProblem(entry.mid(slash + 1).trimmed());
        if (problem.isEmpty() && range.second == 0 && entry != u"0.0.0.0/0"_s && entry != u"::/0"_s)
            problem = EveryAddress;
        // parseSubnet clears the bits beyond the prefix: "192.168.1.5/24" would silently be the
        // whole network.
        if (problem.isEmpty() && range.first != address)
            problem = u"前缀之外的位不为零；网段应写作 %1/%2"_s.arg(range.first.toString(),
                                                                    QString::number(range.second));
        // Callers in IPv4-mapped form are checked as IPv4 (see Allows), so the entry is too.
        // (Qt also converts "::", which is no IPv4 address.)
        static const std::pair<QHostAddress, int> mappedRange =
            QHostAddress::parseSubnet(u"::ffff:0:0/96"_s);
        const bool mapped = !ipv4 && range.first.isInSubnet(mappedRange);
        if (problem.isEmpty() && mapped) {
            const quint32 mappedIpv4 = range.first.toIPv4Address();
            if (range.second <= 96)
                problem = EveryAddress;
            else
                range = {QHostAddress(mappedIpv4), range.second - 96};
        }
        if (problem.isEmpty())
            hosts.m_ranges.push_back(range);
        else
            hosts.m_rejected.push_back({entry, problem});
    }
    return hosts;
}

QStringList TAllowedHosts::RejectionLines() const
{
    QStringList lines;
    for (const TRejected& rejected : m_rejected) {
        if (rejected.Reason.isEmpty())
            lines << u"[Service] AllowedHosts 中无法识别的地址: "_s + rejected.Entry;
        else
            lines << u"[Service] AllowedHosts 中拒绝使用的条目: "_s + rejected.Entry + u"（"_s +
                         rejected.Reason + u"）"_s;
    }
    return lines;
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
