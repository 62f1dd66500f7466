#pragma once

#include "ProgramInstance.h"
#include "service/WireFormat.h"

#include <QByteArray>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A request sent on a connection that stays open until the test reads or drops it.
class TCaller
{
public:
    TCaller(const TProgramInstance& program, const QByteArray& body) : m_fd(program.Connect())
    {
        QByteArray bytes = body;
        bytes.append(TWireFormat::MessageTerminator);
        m_sent = m_fd >= 0 && ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
                                  bytes.size();
    }
    ~TCaller() { Leave(); }
    TCaller(const TCaller&) = delete;
    TCaller& operator=(const TCaller&) = delete;

    bool Sent() const { return m_sent; }
    void Leave()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Something (an answer or the end of the stream) is there to read now.
    bool Heard() const
    {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }
    // Everything up to the end of the stream, without the terminator.
    QByteArray ReadToEnd()
    {
        QByteArray received;
        char buffer[4096];
        for (;;) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 60000) != 1)
                break;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        received.chop(received.endsWith(TWireFormat::MessageTerminator) ? 1 : 0);
        return received;
    }

private:
    int m_fd = -1;
    bool m_sent = false;
};
