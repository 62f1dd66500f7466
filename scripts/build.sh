#!/usr/bin/env bash
# Configures and builds into build/ (or build-<sanitizer>/ with --sanitize address|thread).
#   --bench   also builds the benchmark tools in bench/ (the test command needs them); a
#             folder configured with them keeps them
#   --program builds only what running the program needs: the program, doorlock-send, the
#             encoder simulator and the empty Client.db (not the tests or tools)
# Prints the build folder as its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=""
extra=()
targets=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --sanitize) sanitize="${2:?--sanitize needs address or thread}"; shift 2 ;;
        --bench) extra+=(-DDOORLOCK_BUILD_BENCH=ON); shift ;;
        --program) targets=(--target VeltraKandorDoorlock doorlock-send CardWR client_db); shift ;;
        *) echo "build.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [[ -z "$sanitize" ]]; then
    dir="$root/build"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >&2
else
    dir="$root/build-$sanitize"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DDOORLOCK_SANITIZE="$sanitize" "${extra[@]}" >&2
fi
cmake --build "$dir" "${targets[@]}" >&2
echo "$dir"
