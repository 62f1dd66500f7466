#include "app/RunMode.h"

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

bool HasArgument(int argc, const char* const* argv, const char* argument)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], argument) == 0)
            return true;
    }
    return false;
}

// Qt's own choice of the platform, had a window been made: a desktop's display, or a plugin
// named for it.
bool WindowHasSomewhereToGo(int argc, const char* const* argv)
{
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#else
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return HasArgument(argc, argv, "-platform");
#endif
}

} // namespace

namespace RunMode {

TChoice Choose(int argc, const char* const* argv)
{
    if (HasArgument(argc, argv, ServiceOption))
        return {TRunMode::Service, {}};
    if (WindowHasSomewhereToGo(argc, argv))
        return {TRunMode::Window, {}};
    return {TRunMode::Service,
            u"No display found: running without a window, as with --service (Ctrl-C or "
            u"SIGTERM stops it)"_s};
}

} // namespace RunMode
