#pragma once

#include <QHostAddress>
#include <QtGlobal>

// The few operations the listener needs on a raw connection socket, behind one face for every
// platform. Sockets are non-blocking: a call never waits. Thread-safe in the way the system
// calls are: one socket belongs to one thread at a time.
namespace SocketIo {

enum class TStatus
{
    Done,       // bytes moved (count in TResult::bytes)
    WouldBlock, // nothing to move now; wait until the socket is ready
    Ended,      // the peer ended its sending direction (Receive only)
    Failed,     // the connection is broken
};

struct TResult
{
    TStatus status = TStatus::Failed;
    qint64 bytes = 0;
};

struct TAccepted
{
    // Done (socket set), WouldBlock (nobody waiting), Ended (out of descriptors: the caller
    // stays queued) or Failed (anything else).
    TStatus status = TStatus::Failed;
    qintptr socket = -1;
};

// Takes the next caller from a non-blocking listening socket, as a non-blocking socket. A
// caller that gave up while queued is skipped.
TAccepted Accept(qintptr listener);
// Something waits to be taken (bytes, the end of the stream, or a caller on a listening
// socket); never waits.
bool Readable(qintptr socket);
bool SetNonBlocking(qintptr socket);
// The caller's address; null when it cannot be learnt.
QHostAddress PeerAddress(qintptr socket);
TResult Receive(qintptr socket, char* buffer, qint64 size);
// Never raises SIGPIPE when the peer has gone.
TResult Send(qintptr socket, const char* data, qint64 size);
// The peer has ended its sending direction or reset the connection; never waits and never
// takes bytes from the socket. A peer that only half-closed after its request counts as gone.
bool PeerGone(qintptr socket);
void ShutdownSending(qintptr socket);
void Close(qintptr socket);

} // namespace SocketIo
