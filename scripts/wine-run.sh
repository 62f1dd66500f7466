#!/usr/bin/env bash
# Runs a program of the Windows build under 64-bit Wine, with the Qt of scripts/windows-qt.sh:
# its DLLs (and the mingw runtime beside them) through WINEPATH, its plugins through
# QT_PLUGIN_PATH. The Windows build uses it as CMake's emulator, for build steps and tests.
#   wine-run.sh --qt <Qt folder> <program.exe> [arguments...]
#   WINEPREFIX  as for scripts/wine-prefix.sh, which makes it first when missing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

[[ "${1:-}" == "--qt" && $# -ge 3 ]] || {
    echo "usage: wine-run.sh --qt <Qt folder> <program.exe> [arguments...]" >&2
    exit 2
}
qt=$2
shift 2

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
export WINEPREFIX=${WINEPREFIX:-$data_home/quorlinstayra-doorlock/wine}
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINE=$wine64 "$root/scripts/wine-prefix.sh"

# Wine's Z: drive is the Linux root, so a Linux path is a Windows one with backslashes.
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }
export WINEPATH
WINEPATH="$(windows_path "$qt/bin")"
export QT_PLUGIN_PATH
QT_PLUGIN_PATH="$(windows_path "$qt/plugins")"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# A Chinese desk: Wine takes the ANSI code page (936, GBK) from the locale's name, which the
# prefix script provides (scripts/wine-prefix.sh). Set for Wine only, not for this shell.
exec env LOCPATH="$WINEPREFIX/locale" LC_ALL=zh_CN.UTF-8 "$wine64" "$@"
