/*
 * Sends one request per call over its own TCP connection and reads the reply synchronously. The
 * constructor only stores host, port and time limit, and Exchange keeps no state between calls.
 * Exchange connects, writes the body with one NUL appended, then loops reading until the NUL, the
 * end of the stream or the deadline. It reports the outcome as the two flags of TDoorExchange or
 * as a DoorlockError.
 */
#include "DoorClient.h"

#include "core/DoorlockError.h"
#include "service/WireFormat.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

using namespace Qt::Literals::StringLiterals;

TDoorClient::TDoorClient(QString host, quint16 port, int timeoutSeconds)
    : m_host(std::move(host)), m_port(port), m_timeoutSeconds(timeoutSeconds)
{}

TDoorExchange TDoorClient::Exchange(QByteArrayView body) const
{
    const QString peer = m_host + u':' + QString::number(m_port);
    // One deadline covers connecting, writing and reading, and each wait gets only what is left:
    // with 30 seconds and 12 spent connecting, the answer has 18.
    const QDeadlineTimer deadline(qint64(m_timeoutSeconds) * 1000);
    const auto remaining = [&deadline] { return int(deadline.remainingTime()); };
    const QString timeLimit = QString::number(m_timeoutSeconds) + u" seconds"_s;

    QTcpSocket socket;
    socket.connectToHost(m_host, m_port);
    if (!socket.waitForConnected(remaining())) {
        if (socket.error() == QAbstractSocket::SocketTimeoutError)
            throw DoorlockError(u"Could not connect to "_s + peer + u" within "_s + timeLimit +
                                u'.');
        throw DoorlockError(u"Could not connect to "_s + peer + u": "_s + socket.errorString());
    }

    QByteArray frame = body.toByteArray();
    frame.append(TWireFormat::MessageTerminator);
    socket.write(frame);

    QByteArray received;
    for (;;) {
        received += socket.readAll();
        const qsizetype terminator = received.indexOf(TWireFormat::MessageTerminator);
        if (terminator >= 0) {
            // Whatever follows the terminator is no part of this answer.
            received.truncate(terminator);
            return {true, true, received};
        }
        // Checked only after no NUL was found, so an answer that holds its terminator is returned
        // whatever its length.
        if (received.size() > MaxAnswerBytes) {
            throw DoorlockError(u"The answer from "_s + peer + u" is longer than "_s +
                                QString::number(MaxAnswerBytes) +
                                u" bytes without a NUL terminator; is this the door-lock "
                                u"interface?"_s);
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        // While the request is still queued it is flushed first, so the wait for the answer starts
        // only once the peer can have it all.
        const bool progressed = socket.bytesToWrite() > 0 ? socket.waitForBytesWritten(remaining())
                                                          : socket.waitForReadyRead(remaining());
        if (!progressed) {
            // After a close the loop runs once more: readAll takes what is still buffered, and the
            // state check then breaks out with Terminated false.
            if (socket.error() == QAbstractSocket::RemoteHostClosedError)
                continue; // collects what is still buffered, then ends
            if (socket.error() == QAbstractSocket::SocketTimeoutError)
                throw DoorlockError(u"No answer from "_s + peer + u" within "_s + timeLimit + u'.');
            throw DoorlockError(u"The connection to "_s + peer + u" failed: "_s +
                                socket.errorString());
        }
    }
    // Answered is false only when not one byte came before the stream ended.
    return {!received.isEmpty(), false, received};
}
