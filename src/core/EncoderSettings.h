#pragma once

#include "core/SettingsFiles.h"

#include <QString>

// How the program reaches a Windows encoder library: the optional [Encoder] section of
// Option.ini. Read once at start-up and never written; the dialogs do not show it. The Wine
// command and prefix decide what code runs: they are site settings.
struct TEncoderSettings
{
    // The Wine loader that runs cardwr-bridge.exe, by its full path; empty means chosen by the
    // bridge's architecture (/usr/bin/wine for a 32-bit bridge, wine64 for a 64-bit one).
    QString WineCommand;
    // The Wine prefix; by default the per-user one that scripts/wine-prefix.sh makes.
    QString WinePrefix;
    // A card call not answered within this time kills the bridge and fails.
    int CallTimeoutSeconds = 30;
    // How long the first card call waits for a freshly started bridge to be ready.
    int StartTimeoutSeconds = 60;
    // Every written card is read back and compared; a card that reads back differently, or
    // cannot be read, fails as its write would have.
    bool VerifyAfterWrite = false;
    // Card issues without dates, ending before they start or longer than MaxStayDays are
    // refused before the encoder is called.
    bool RefuseImplausibleTimes = false;
    int MaxStayDays = 366;

    // Missing keys, and numbers outside their ranges (SettingsRegistry), keep the defaults.
    static TEncoderSettings Load(const TSettingsFiles& files);
    // ~/.local/share/quorlinstayra-doorlock/wine, or under $XDG_DATA_HOME when that is set.
    static QString DefaultWinePrefix();
};
