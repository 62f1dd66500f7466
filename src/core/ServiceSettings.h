#pragma once

#include "core/SettingsFiles.h"

#include <QString>

// Settings of the message service that hotel IT sets by hand in Option.ini: read once at
// start-up, never written by the program (the dialogs save other keys).
//   [Encoder] QueueSeconds  how long a card request may wait for the encoder (0: no limit)
//   [Service] AllowedHosts  who may call; empty or missing: everyone (a site setting)
struct TServiceSettings
{
    static constexpr int DefaultQueueSeconds = 20;

    int QueueSeconds = DefaultQueueSeconds;
    QString AllowedHosts;

    // A missing file or key gives the default; an unreadable number or one outside its range
    // (SettingsRegistry) too.
    static TServiceSettings Load(const TSettingsFiles& files);
};
