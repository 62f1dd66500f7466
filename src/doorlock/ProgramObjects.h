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
// the listener's threads run, so reading them needs no lock.
struct TProgramObjects
{
    TLogFile* LogFile = nullptr;
    TOption* Option = nullptr;
    TSysOption* SysOption = nullptr;
    TDoorlockRecordManager* RecordManager = nullptr; // null when it could not be created
    TBaseDoorlock* CurrentDoorlock = nullptr;
    const TClock* Clock = &TClock::System();
    // The one place where card work is serialised: door requests queue here in arrival order
    // for a limited time, and the test dialog's work runs here too. Set whenever requests are
    // served or the test dialog is open.
    TOrderedQueue* EncoderQueue = nullptr;
    // [Encoder] RefuseImplausibleTimes and MaxStayDays, as StayRefusal uses them.
    bool RefuseImplausibleTimes = false;
    int MaxStayDays = 366;
};
