#!/usr/bin/env bash
# Creates the Wine prefix that runs cardwr-bridge.exe, once; later runs return at once.
# Making a prefix takes about 20 s, too long for the first card request, so the test command
# and the installation make it ahead of time.
#   WINEPREFIX  where (default: ~/.local/share/quorlinstayra-doorlock/wine, per user rather than
#               per build folder, so every build and the installed program share one)
#   WINE        the Wine loader (default: wine; wine64 where 32-bit programs cannot run)
#   --wait      makes nothing: waits until the prefix's Wine server has ended
#   --serve     makes it, then starts its Wine server to run until --stop (the tests: a server
#               that ends between two tests turns away a Wine process that starts as it ends)
#   --stop      makes nothing: ends the prefix's Wine server, and every Wine process in it
set -euo pipefail

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
export WINEPREFIX=${WINEPREFIX:-$data_home/quorlinstayra-doorlock/wine}
wine=${WINE:-wine}
wineserver=${WINESERVER:-wineserver}

# Wine takes its ANSI code page from the name of the locale alone; a zh_CN name makes it 936
# (GBK), as on a Chinese Windows. C.utf8 under that name serves when zh_CN is not installed:
# run Wine with LOCPATH=$WINEPREFIX/locale LC_ALL=zh_CN.UTF-8 to get it.
add_gbk_locale() {
    local locale=$WINEPREFIX/locale/zh_CN.UTF-8
    [[ -d "$locale" ]] && return
    mkdir -p "$WINEPREFIX/locale"
    cp -r /usr/lib/locale/C.utf8 "$locale.tmp" && mv "$locale.tmp" "$locale"
}

case "${1:-}" in
--wait) exec "$wineserver" -w ;;
--stop)
    "$wineserver" -k 2>/dev/null || true
    exec "$wineserver" -w
    ;;
esac

serve() {
    [[ "${1:-}" == "--serve" ]] || return 0
    # Both leave the foreground: the server, and Wine's own services that the first program
    # starts and that live as long as the server. Neither may keep our output, or that of a
    # test which would otherwise start the services, open.
    "$wineserver" -p </dev/null >/dev/null 2>&1 9>&- || true
    WINEDEBUG=-all "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
}

# Written after wineboot has finished, so an interrupted run is redone.
ready=$WINEPREFIX/.doorlock-prefix-ready
[[ -f "$ready" ]] && { add_gbk_locale; serve "$@"; exit 0; }

# Test runs of several build folders may start at once: one makes the prefix, the others wait.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
[[ -f "$ready" ]] && { add_gbk_locale; serve "$@"; exit 0; }

# No console noise, and no dialogs offering to download Mono or Gecko: the bridge needs neither.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s%N)
"$wine" wineboot -i
"$wineserver" -w
add_gbk_locale
touch "$ready"
serve "$@"
echo "Wine prefix $WINEPREFIX made in $((($(date +%s%N) - start) / 1000000)) ms" >&2
