#pragma once

#include "core/DateTime.h"
#include "doorlock/ProgramObjects.h"
#include "records/DoorlockRecordManager.h"

#include <QString>
#include <cstdint>

// What one card write needs: the room, the guest and the stay as the caller computed it.
struct TCardIssue
{
    QString RegisterId;
    QString BuildingCode;
    QString FloorCode;
    QString RoomNo;
    QString GuestName;
    TDateTime CheckIn = 0;  // the record's check-in, and the card start without the room store
    TDateTime CheckOut = 0; // the card's end
    bool IsCopy = false;

    // Building code, floor code and room number as written: the room's key in the store.
    QString RoomKey() const { return BuildingCode + FloorCode + RoomNo; }
};

// What a card write leaves to finish once the device is free: its room time and issue record,
// handed to the store.
class TIssuedCard
{
public:
    // The device's result, and the number it gave the card.
    bool Written() const { return m_written; }
    std::int64_t CardNo() const { return m_cardNo; }

    // Returns once the card's writes are stored or, when the store fails or does not answer in
    // time, kept in its outbox: only then may the card be reported. The step's waits for the
    // store share one budget of AnswerWaitMs.
    void AwaitRecords() const;

private:
    friend TIssuedCard WriteCardStep(const TProgramObjects& objects, const TCardIssue& card);

    bool m_written = false;
    std::int64_t m_cardNo = 0;
    TDoorlockRecordManager* m_store = nullptr;
    mutable TDoorlockRecordManager::TWaitBudget m_storeWait{0};
    TDoorlockRecordManager::TPendingWrite m_roomStored;
    TDoorlockRecordManager::TPendingWrite m_recordStored;
};

// Why a card with these times is refused, or nothing when it is not: only when
// RefuseImplausibleTimes is set, for a card without dates (a time alone reads as 1899-12-30),
// one whose check-out is not after its check-in, or one longer than MaxStayDays.
QString StayRefusal(const TProgramObjects& objects, const TCardIssue& card);

// The card step shared by door requests and the test dialog: chooses the card start time by
// the room-store rules, writes the card, and hands the store the room's new time and the issue
// record. Runs only as a job of the encoder queue (TProgramObjects::EncoderQueue), which runs one
// card job at a time: that is what keeps two steps from interleaving, and nothing else locks.
// A card that StayRefusal refuses is logged with the reason and reaches neither the encoder nor
// the store. A device error leaves the step where it happened.
TIssuedCard WriteCardStep(const TProgramObjects& objects, const TCardIssue& card);

// WriteCardStep and AwaitRecords in one, for a caller that may wait (inside the queue's job):
// the device's result.
bool IssueCardStep(const TProgramObjects& objects, const TCardIssue& card, std::int64_t& cardNo);
