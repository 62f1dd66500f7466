#!/usr/bin/env bash
# Creates the Wine prefix that runs cardwr-bridge.exe, once; later runs return at once.
# Making a prefix takes about 20 s, too long for the first card request, so the test command
# and the installation make it ahead of time.
#   WINEPREFIX  where (default: ~/.local/share/quorlinstayra-doorlock/wine, per user rather than
#               per build folder, so every build and the installed program share one)
#   WINE        the Wine loader (default: wine; wine64 where 32-bit programs cannot run)
set -euo pipefail

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
export WINEPREFIX=${WINEPREFIX:-$data_home/quorlinstayra-doorlock/wine}
wine=${WINE:-wine}
wineserver=${WINESERVER:-wineserver}

# Written after wineboot has finished, so an interrupted run is redone.
ready=$WINEPREFIX/.doorlock-prefix-ready
[[ -f "$ready" ]] && exit 0

# Test runs of several build folders may start at once: one makes the prefix, the others wait.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
[[ -f "$ready" ]] && exit 0

# No console noise, and no dialogs offering to download Mono or Gecko: the bridge needs neither.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s%N)
"$wine" wineboot -i
"$wineserver" -w
touch "$ready"
echo "Wine prefix $WINEPREFIX made in $((($(date +%s%N) - start) / 1000000)) ms" >&2
