#!/usr/bin/env bash
# Tries the Windows installer as hotel IT uses it, under 64-bit Wine in a fresh prefix of its
# own: a silent install with the encoder simulator, a card issued and read through the
# installed program from the Linux doorlock-send, an upgrade over it that keeps the settings,
# the records and the log, an uninstall that leaves the data, and one asked to remove it.
#   installer-test.sh <setup.exe> <doorlock-send>
# shellcheck disable=SC2016 # the checks' commands are expanded by the bash they start
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 2 ]] || { echo "usage: installer-test.sh <setup.exe> <doorlock-send>" >&2; exit 2; }
installer=$1
send=$2

work=$(mktemp -d)
program_pid=""
cleanup() {
    [[ -n "$program_pid" ]] && kill -9 "$program_pid" 2>/dev/null
    WINEPREFIX=$WINEPREFIX "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINE=$wine64 "$root/scripts/wine-prefix.sh"
# A Chinese desk, as scripts/wine-run.sh runs the program.
wine() { env LOCPATH="$WINEPREFIX/locale" LC_ALL=zh_CN.UTF-8 "$wine64" "$@"; }

program_dir="$WINEPREFIX/drive_c/Program Files/QuorlinStayra Doorlock"
data_dir="$WINEPREFIX/drive_c/ProgramData/QuorlinStayra Doorlock"
# A port nothing listens on (bash's own connect: no other tool needed).
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + RANDOM % 20000))
until port_free "$port"; do port=$((20000 + RANDOM % 20000)); done

failures=0
# check <what> <command> [arguments...]: the command's success is the check's.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

install() {
    wine "$installer" /S "$@"
    # The installer returns when its work is done; its files are there now.
    check "installed: $*" test -f "$program_dir/VeltraKandorDoorlock.exe"
}

# Starts the installed program as the Start-menu entry does (in the data folder, where the
# encoder library leaves its files), and waits for its listener.
start() {
    (cd "$data_dir" && QT_QPA_PLATFORM=offscreen exec env LOCPATH="$WINEPREFIX/locale" \
        LC_ALL=zh_CN.UTF-8 "$wine64" "C:\\Program Files\\QuorlinStayra Doorlock\\VeltraKandorDoorlock.exe" --service \
        >"$work/stdout.txt" 2>&1) &
    program_pid=$!
    for _ in $(seq 1 300); do
        grep -q "Listening for door requests on port $port" "$work/stdout.txt" 2>/dev/null && return 0
        sleep 0.2
    done
    echo "the installed program did not start:" >&2
    cat "$work/stdout.txt" >&2
    return 1
}

stop() {
    kill -9 "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
    "$wineserver" -w
}

uninstall() {
    wine "$program_dir/uninstall.exe" /S "$@"
    # The uninstaller runs from a copy of itself and returns at once: wait for its end.
    for _ in $(seq 1 300); do
        [[ ! -f "$program_dir/uninstall.exe" ]] && break
        sleep 0.2
    done
    "$wineserver" -w
}

log_text() { cat "$data_dir"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8; }
logged() { log_text | grep -q -F -- "$1"; }
records() { sqlite3 "$data_dir/Client.db" 'select count(*) from T_IssueCardRecord'; }
has_records() { [[ $(records) == "$1" ]]; }
start_menu_entry() {
    [[ -n "$(find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk')" ]]
}
issue() {
    "$send" --port "$port" issue --building 01 --floor 02 --room 0301 --guest 张三 \
        --checkin "2026-12-13 12:00" --checkout "2026-12-14 12:00" >/dev/null
}
reads_card() { "$send" --port "$port" read | grep -q "CardNo: $1"; }
data_kept() { [[ -f "$data_dir/Option.ini" && -f "$data_dir/Client.db" ]] && logged "发卡成功"; }

install /SIMULATOR /ALLOWEDHOSTS=127.0.0.1,::1
check "Client.db in the data folder" test -f "$data_dir/Client.db"
check "the site settings beside the program name the hosts given" \
    bash -c 'tr -d "\r" <"$1" | grep -qx "AllowedHosts=127.0.0.1,::1"' _ "$program_dir/Option.ini"
check "the simulator beside the program" test -f "$program_dir/CardWR.dll"
check "Qt beside the program" test -f "$program_dir/Qt6Core.dll"
check "Qt's plugins beside the program" test -f "$program_dir/plugins/platforms/qwindows.dll"
check "a Start-menu entry" start_menu_entry

printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
    "$port" >"$data_dir/Option.ini"
start
check "a card issued through the installed program" issue
check "the card read back" reads_card 2026121412000301
check "the log names the data folder" logged "data folder: C:/ProgramData/QuorlinStayra Doorlock/"
check "the log names the bridge" logged "CardWR.dll through cardwr-bridge64.exe"
stop
check "the card's record stored" has_records 1

# An upgrade: the same installer again over the running installation's files.
cp "$data_dir/Option.ini" "$work/Option.ini.before"
cp "$program_dir/Option.ini" "$work/site.ini.before"
install
check "upgrade keeps Option.ini" cmp -s "$data_dir/Option.ini" "$work/Option.ini.before"
check "upgrade keeps the site settings" cmp -s "$program_dir/Option.ini" "$work/site.ini.before"
check "upgrade keeps the records" has_records 1
check "upgrade keeps the log" logged "发卡成功"
start
check "the upgraded program answers" reads_card 2026121412000301
stop

uninstall
check "uninstall removes the program" test ! -e "$program_dir/VeltraKandorDoorlock.exe"
check "uninstall removes the program folder but for the site settings, which it keeps" \
    bash -c '[[ $(ls -A "$1") == Option.ini ]]' _ "$program_dir"
check "uninstall keeps the data" data_kept

install
uninstall /REMOVEDATA
check "asked to, uninstall removes the data" test ! -d "$data_dir"
check "and the site settings with the program folder" test ! -d "$program_dir"

if [[ $failures -gt 0 ]]; then
    echo "installer test: $failures check(s) failed" >&2
    exit 1
fi
echo "installer test: all checks passed"
