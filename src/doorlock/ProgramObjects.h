#pragma once

#include "core/DateTime.h"

class TLogFile;
class TOption;
class TSysOption;
class TDoorlockRecordManager;
class TBaseDoorlock;
class TOrderedQueue;

// The program-wide references to the shared objects. Start-up creates each object once,
// fills these in and owns the objects until tear-down; everything else reaches them here.
// The pointers are set before any thread but the GUI thread exists and never change while
// workers run, so reading them needs no lock.
struct TProgramObjects
{
    TLogFile* LogFile = nullptr;
    TOption* Option = nullptr;
    TSysOption* SysOption = nullptr;
    TDoorlockRecordManager* RecordManager = nullptr; // null when it could not be created
    TBaseDoorlock* CurrentDoorlock = nullptr;
    const TClock* Clock = &TClock::System();
    // Where door requests queue for the encoder, in arrival order and for a limited time; null:
    // the card step runs on the request's own thread.
    TOrderedQueue* EncoderQueue = nullptr;
};
