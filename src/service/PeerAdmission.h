#pragma once

#include "core/DateTime.h"
#include "service/AllowedHosts.h"

#include <QHash>
#include <QHostAddress>
#include <functional>

// Decides at accept whether a caller may be served, by the allow-list, and says in the log who
// was refused: once a minute per address at most, so a caller that keeps knocking cannot grow
// the log. Not thread-safe: the listener asks for one caller at a time.
class TPeerAdmission
{
public:
    using TLog = std::function<void(const QString& line)>;

    TPeerAdmission(TAllowedHosts hosts, const TClock& clock, TLog log);

    bool Admit(const QHostAddress& peer);

private:
    const TAllowedHosts m_hosts;
    const TClock& m_clock;
    const TLog m_log;
    QHash<QString, TDateTime> m_lastLogged; // by address text
};
