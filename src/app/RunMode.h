#pragma once

#include <QString>

// How a run of the program shows itself: with the operator's window, or as the service, the
// core alone on QCoreApplication (no platform plugin, no widget), ended by the system's stop
// request.
enum class TRunMode
{
    Window,
    Service,
};

namespace RunMode {

// The option that asks for the service.
inline constexpr char ServiceOption[] = "--service";

struct TChoice
{
    TRunMode Mode = TRunMode::Window;
    // The line for standard output when the program chose the service by itself; else empty.
    QString Notice;
};

// The service when asked for, and on Linux where a window has nowhere to go: none of DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM set and no "-platform" argument. Call before any
// application object exists.
TChoice Choose(int argc, const char* const* argv);

} // namespace RunMode
