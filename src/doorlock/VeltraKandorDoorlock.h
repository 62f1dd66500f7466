#pragma once

#include "doorlock/BaseDoorlock.h"

#include <QString>
#include <functional>

class TCardWRLibrary;
class TLogFile;
class TOption;

// The encoder driver over the CardWR library. Keeps no connection between calls: every call
// names the port from the current encoder settings. Not thread-safe, like its base: the
// encoder queue gives the library, R_card.txt and CardDataLine one caller at a time.
class TVeltraKandorDoorlock : public TBaseDoorlock
{
public:
    TVeltraKandorDoorlock(TOption& option, TLogFile& log, TCardWRLibrary& library);

    // The options dialog lives in the GUI layer; the program hands it in here.
    void SetOptionsDialog(std::function<void()> showDialog);
    // Whether every written card is read back and compared with what was written.
    void SetVerifyAfterWrite(bool verify) { m_verifyAfterWrite = verify; }

    void ShowOptions() override;
    bool OpenPort() override { return true; }
    void Beep() override {}
    bool ClosePort() override { return true; }
    bool WriteCard(const TCardToWrite& card, std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    bool EraseCard() override;

    // The first line of R_card.txt from the latest read of that file.
    QString CardDataLine() const;

private:
    // Reads the card just written; true when it gives the number the write formed.
    bool ReadsBackAs(std::int64_t written);

    TOption& m_option;
    TLogFile& m_log;
    TCardWRLibrary& m_library;
    std::function<void()> m_showOptionsDialog;
    QString m_cardDataLine;
    bool m_verifyAfterWrite = false;
};
