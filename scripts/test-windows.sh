#!/usr/bin/env bash
# Builds the program for 64-bit Windows and tests it under Wine (scripts/test.sh runs this):
#   1. the installer and the portable zip (scripts/package-windows.sh, which builds Qt for
#      Windows once per machine and build-windows/);
#   2. the Windows build's unit tests, through CTest under Wine;
#   3. the Windows program driven from Linux: the end-to-end tests of the Linux build in build/
#      that mean the same there (label "windows"), with the Windows program under Wine;
#   4. the installer under Wine (scripts/installer-test.sh): a silent install, a card through
#      the installed program, an upgrade that keeps the data, an uninstall that leaves it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh" test
"$root/scripts/deps.sh" windows
installer=$("$root/scripts/package-windows.sh" | tail -n 1)
qt=$("$root/scripts/windows-qt.sh" | tail -n 1)

ctest --test-dir "$root/build-windows" --output-on-failure -j 2

# The Linux side of the end-to-end tests: the harness, doorlock-send and the tests' programs.
linux=$root/build
cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDOORLOCK_WINDOWS_BUILD_DIR="$root/build-windows" -DDOORLOCK_WINDOWS_QT="$qt" >&2
cmake --build "$linux" --target tst_programrequests tst_programlifecycle tst_encoderqueue \
    tst_programstress tst_programfaults tst_programshutdown doorlock-send >&2
ctest --test-dir "$linux" -L windows --output-on-failure

"$root/scripts/installer-test.sh" "$installer" "$linux/bin/doorlock-send"
