#!/usr/bin/env bash
# Formats every C and C++ file of the repository with its .clang-format.
#   scripts/format.sh           rewrites the files
#   scripts/format.sh --check   changes nothing; fails and names the files that differ (CI)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
if [[ "${1:-}" == "--check" ]]; then
    clang-format --dry-run -Werror "${files[@]}"
else
    clang-format -i "${files[@]}"
fi
