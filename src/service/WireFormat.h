#pragma once

#include <QtGlobal>

// The framing of the door-lock wire, shared by the interface and every client of it (with
// DoorRequestText and DoorAnswer, the protocol both sides speak). Each connection carries one
// request and at most one answer, each a UTF-8 text followed by the message terminator.
class TWireFormat
{
public:
    static constexpr char MessageTerminator = '\0';
    // The longest request body the interface reads, the terminator not counted; a longer one is
    // dropped without an answer. bench/ReferenceServer.h keeps a checked copy.
    static constexpr qsizetype MaxRequestBytes = 16384;
};
