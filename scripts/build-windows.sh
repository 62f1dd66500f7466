#!/usr/bin/env bash
# Configures and builds the program for 64-bit Windows into build-windows/, with the Qt that
# scripts/windows-qt.sh builds once per machine (the first run takes half an hour or more).
# Build steps and tests that run a Windows program run it under Wine (scripts/wine-run.sh):
#   ctest --test-dir build-windows
# Extra arguments go to CMake's configure step. Prints the build folder as its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

qt=$("$root/scripts/windows-qt.sh" | tail -n 1)
dir="$root/build-windows"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh;--qt;$qt" "$@" >&2
cmake --build "$dir" --parallel "${DOORLOCK_BUILD_JOBS:-2}" >&2
echo "$dir"
