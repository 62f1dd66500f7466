#pragma once

#include "core/EncoderSettings.h"
#include "doorlock/CardWRLibrary.h"

#include <QString>
#include <memory>

// The encoder simulator that the build puts beside the program, loaded as the program loads it.
inline std::unique_ptr<TCardWRLibrary> OpenSimulator()
{
    return TCardWRLibrary::Open(qEnvironmentVariable("DOORLOCK_BIN_DIR") + u'/', TEncoderSettings(),
                                [](const QString&) {});
}
