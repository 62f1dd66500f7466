#pragma once

#include "doorlock/CardToWrite.h"

#include <QString>
#include <cstdint>

// The system's single handle on the card encoder. The base answers false to every card
// operation and leaves the card number as it was. Not thread-safe: every call goes through the
// encoder queue (TProgramObjects::EncoderQueue), which runs one card job at a time.
class TBaseDoorlock
{
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool OpenPort() { return false; }
    virtual void Beep() {}
    virtual bool ClosePort() { return false; }
    // Writes the card on the encoder; CardNo is the number the card was given.
    virtual bool WriteCard(const TCardToWrite& card, std::int64_t& CardNo);
    virtual bool ReadCard(std::int64_t& CardNo);
    virtual bool EraseCard() { return false; }
};
