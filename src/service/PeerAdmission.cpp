/*
 * Lets allow-listed peers through at once and, for each other address, logs a refusal at most once
 * a minute, keeping the time of each address's last logged refusal in m_lastLogged, keyed by the
 * address text. The clock is read only for refused peers.
 */
#include "service/PeerAdmission.h"

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr TDateTime OneMinute = 1.0 / (24 * 60);
// Beyond this many refused addresses, those not logged within the minute are forgotten.
constexpr qsizetype RememberedAddresses = 1024;

} // namespace

TPeerAdmission::TPeerAdmission(TAllowedHosts hosts, const TClock& clock, TLog log)
    : m_hosts(std::move(hosts)), m_clock(clock), m_log(std::move(log))
{}

bool TPeerAdmission::Admit(const QHostAddress& peer)
{
    if (m_hosts.Allows(peer))
        return true;
    const QString address = peer.toString();
    const TDateTime now = m_clock.Now();
    const auto last = m_lastLogged.constFind(address);
    // If the clock has gone back to before the stored time, the refusal is logged again.
    if (last != m_lastLogged.cend() && now - *last < OneMinute && now >= *last)
        return false;
    if (m_lastLogged.size() >= RememberedAddresses)
        m_lastLogged.removeIf(
            [now](const auto& entry) { return now - entry.value() >= OneMinute; });
    m_lastLogged.insert(address, now);
    m_log(u"拒绝连接：地址 "_s + address + u" 不在 [Service] AllowedHosts 中"_s);
    return false;
}
