#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A TCP port free on every IPv4 address at the time of the call (bound once and released);
// 0 when none could be bound.
inline quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4))
        return 0;
    return probe.serverPort();
}
