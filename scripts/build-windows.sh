#!/usr/bin/env bash
# Configures and builds the program for 64-bit Windows into build-windows/, with the Qt that
# scripts/windows-qt.sh builds once per machine (the first run takes about half an hour).
# Extra arguments go to CMake's configure step (e.g. -DBUILD_TESTING=ON).
# Prints the build folder as its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

qt=$("$root/scripts/windows-qt.sh" | tail -n 1)
dir="$root/build-windows"
# The unit tests are not yet ported; they stay off unless asked for.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DDOORLOCK_WINDOWS_QT="$qt" -DBUILD_TESTING=OFF "$@" >&2
cmake --build "$dir" --parallel "${DOORLOCK_BUILD_JOBS:-2}" >&2
echo "$dir"
