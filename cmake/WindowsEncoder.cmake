# Settings for the Windows encoder pieces: cardwr-bridge.exe (bridge/) and the simulator's
# CardWR.dll (cardwr/), cross-compiled with mingw-w64 and run under Wine by the tests.
#
# Both are built by direct compiler calls (add_custom_command), not ExternalProject: each is one
# compiler run over a few files, and a second configured project with its own toolchain file
# would cost a configure step and hide the flags.

# The vendor's DLL is 32-bit, so the bridge is too. A host whose kernel runs no 32-bit
# programs (ia32 emulation off) cannot start 32-bit Wine; there the pieces are built for
# x86_64 and run under wine64, which still tests the protocol, the bridge and the DLL build.
find_program(DOORLOCK_WINE wine)
find_program(DOORLOCK_WINE64 wine64 HINTS /usr/lib/wine /usr/lib64/wine)
set(_encoder_arch_default i686)
if(WIN32)
    # The Windows build's own tests run the 64-bit program, its 64-bit bridge and the
    # simulator's DLL under wine64; both bridges lie beside the program (bridge/).
    set(_encoder_arch_default x86_64)
elseif(DOORLOCK_WINE)
    execute_process(COMMAND ${DOORLOCK_WINE} --version RESULT_VARIABLE _wine_status
        OUTPUT_QUIET ERROR_QUIET)
    if(NOT _wine_status EQUAL 0 AND DOORLOCK_WINE64)
        message(STATUS "32-bit Wine does not run here; Windows encoder pieces are built for x86_64")
        set(_encoder_arch_default x86_64)
    endif()
endif()
set(DOORLOCK_WINDOWS_ENCODER_ARCH ${_encoder_arch_default} CACHE STRING
    "Architecture of cardwr-bridge.exe and the simulator's CardWR.dll: i686 (the vendor's) or x86_64")
set_property(CACHE DOORLOCK_WINDOWS_ENCODER_ARCH PROPERTY STRINGS i686 x86_64)

set(_mingw ${DOORLOCK_WINDOWS_ENCODER_ARCH}-w64-mingw32)
find_program(DOORLOCK_MINGW_CC ${_mingw}-gcc)
# The posix thread model gives the simulator std::mutex; it is linked in statically.
find_program(DOORLOCK_MINGW_CXX ${_mingw}-g++-posix)
if(DOORLOCK_MINGW_CC AND DOORLOCK_MINGW_CXX)
    set(_encoder_default ON)
else()
    set(_encoder_default OFF)
endif()
option(DOORLOCK_WINDOWS_ENCODER "Build cardwr-bridge.exe and the simulator's CardWR.dll with mingw-w64"
    ${_encoder_default})
if(DOORLOCK_WINDOWS_ENCODER AND NOT (DOORLOCK_MINGW_CC AND DOORLOCK_MINGW_CXX))
    message(FATAL_ERROR "DOORLOCK_WINDOWS_ENCODER needs ${_mingw}-gcc and ${_mingw}-g++-posix "
                        "(scripts/deps.sh test installs them)")
endif()

# Where 32-bit Wine runs, the tests run the x86_64 pieces under wine64 as well, so that both
# builds of the bridge are exercised (a lock maker may ship a 64-bit DLL too).
set(DOORLOCK_SECOND_ENCODER_ARCH "")
if(DOORLOCK_WINDOWS_ENCODER AND DOORLOCK_WINDOWS_ENCODER_ARCH STREQUAL "i686" AND DOORLOCK_WINE64
   AND NOT WIN32)
    find_program(DOORLOCK_SECOND_MINGW_CC x86_64-w64-mingw32-gcc)
    find_program(DOORLOCK_SECOND_MINGW_CXX x86_64-w64-mingw32-g++-posix)
    if(DOORLOCK_SECOND_MINGW_CC AND DOORLOCK_SECOND_MINGW_CXX)
        set(DOORLOCK_SECOND_ENCODER_ARCH x86_64)
        set(DOORLOCK_SECOND_ENCODER_DIR ${CMAKE_BINARY_DIR}/encoder-x86_64)
    endif()
endif()

# The Wine that runs the Windows pieces in tests, and its prefix, made once ahead of time by
# scripts/wine-prefix.sh (same default location as there).
if(DOORLOCK_WINDOWS_ENCODER_ARCH STREQUAL "x86_64")
    set(DOORLOCK_TEST_WINE ${DOORLOCK_WINE64})
else()
    set(DOORLOCK_TEST_WINE ${DOORLOCK_WINE})
endif()
if(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
    set(_data_home $ENV{XDG_DATA_HOME})
else()
    set(_data_home $ENV{HOME}/.local/share)
endif()
set(DOORLOCK_WINE_PREFIX ${_data_home}/quorlinstayra-doorlock/wine CACHE PATH
    "Wine prefix the tests run the Windows encoder pieces in")

# Kept out of build/bin on purpose: a CardWR.dll beside the program selects the bridge.
set(DOORLOCK_CARDWR_DLL_DIR ${CMAKE_BINARY_DIR}/cardwr-dll)

# The Debian package carries an i686 bridge whatever the tests use: only the i686 C compiler is
# needed for it (scripts/deps.sh package installs it), not Wine or the C++ cross compiler.
find_program(DOORLOCK_MINGW_I686_CC i686-w64-mingw32-gcc)
set(DOORLOCK_PACKAGED_BRIDGE ${CMAKE_BINARY_DIR}/bridge-i686/cardwr-bridge.exe)

set(DOORLOCK_MINGW_FLAGS -O2 -s -Wall -Wextra -Wpedantic -static)
if(DOORLOCK_WERROR)
    list(APPEND DOORLOCK_MINGW_FLAGS -Werror)
endif()
