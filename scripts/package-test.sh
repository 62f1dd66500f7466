#!/usr/bin/env bash
# Installs the Debian packages the way a front-desk PC gets them and uses them: packs
# quorlinstayra-doorlock and quorlinstayra-doorlock-simulator from a build folder, checks them
# with lintian, installs them, checks the 32-bit cardwr-bridge.exe beside the program, issues
# and reads a card through the installed program run by an unprivileged member of doorlock,
# upgrades to a higher version and checks that the settings, the records and the logs are
# untouched, starts and stops the service (or verifies its unit where systemd is not running),
# runs the program without the simulator (no encoder library), removes the packages (the data
# stays) and purges them.
#   scripts/package-test.sh [build-folder]     default: builds build/ first
# Needs root (it re-runs itself with sudo); refuses to run where the packages, their folder or
# their group already exist, and leaves the machine as it found it.
# shellcheck disable=SC2016 # the checks' commands are expanded by the bash they start
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ $(id -u) -ne 0 ]]; then
    exec sudo -- "$0" "$@"
fi

"$root/scripts/deps.sh" test
dir=${1:-$("$root/scripts/build.sh" | tail -n 1)}
dir=$(cd "$dir" && pwd)

main=quorlinstayra-doorlock
simulator=quorlinstayra-doorlock-simulator
opt=/opt/quorlinstayra-doorlock
unit=quorlinstayra-doorlock.service
user=dlpkgtest$$
work="$dir/package-test"

failures=0
ok() { echo "ok   - $*"; }
fail() {
    echo "FAIL - $*"
    failures=$((failures + 1))
    # The program folder as the first failure found it, for a look afterwards.
    if [[ -d $opt && ! -e $work/program-folder ]]; then
        cp -a "$opt" "$work/program-folder"
    fi
}
# check <description> <command...>: one line per check; the run goes on after a failure.
check() {
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
# require <description> <command...>: as check, but nothing after it makes sense without it.
require() {
    local what=$1
    shift
    if "$@"; then
        ok "$what"
    else
        fail "$what"
        exit 1
    fi
}

# --- the machine must not have them already: the test would destroy a real desk's records ---
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
for package in "$main" "$simulator"; do
    if installed "$package"; then
        echo "package-test: $package is installed here; not touching this machine" >&2
        exit 1
    fi
done
if [[ -e $opt ]] || getent group doorlock >/dev/null || getent passwd doorlock >/dev/null; then
    echo "package-test: $opt, the group doorlock or the user doorlock exists; not touching" \
        "this machine" >&2
    exit 1
fi

rm -rf "$work"
mkdir -p "$work/v1" "$work/v2"
chmod 755 "$work"

program_pid=""
service_started=0
we_installed=0

stop_program() {
    # SIGTERM is the orderly exit; what does not end is killed, so nothing is left behind.
    [[ -n $program_pid ]] || return 0
    if kill -0 "$program_pid" 2>/dev/null; then
        kill -TERM "$program_pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$program_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$program_pid" 2>/dev/null || true
    fi
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
}

cleanup() {
    local status=$?
    set +e
    stop_program
    if [[ $service_started -eq 1 ]]; then
        systemctl stop "$unit" >/dev/null 2>&1
    fi
    if [[ $we_installed -eq 1 ]]; then
        dpkg --purge "$simulator" "$main" >"$work/cleanup-purge.txt" 2>&1
    fi
    if getent passwd "$user" >/dev/null; then
        userdel "$user"
    fi
    if [[ $status -ne 0 || $failures -ne 0 ]]; then
        echo "package-test: FAILED ($failures failed checks); files in $work" >&2
        [[ $status -ne 0 ]] || status=1
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the packages ---------------------------------------------------------------------------
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
newer="$version+1"
require "packed version $version" \
    cpack --config "$dir/CPackConfig.cmake" -B "$work/v1" >"$work/cpack-v1.txt" 2>&1
require "packed version $newer" \
    cpack --config "$dir/CPackConfig.cmake" -B "$work/v2" -R "$newer" >"$work/cpack-v2.txt" 2>&1
v1=("$work/v1/${main}_${version}_"*.deb "$work/v1/${simulator}_${version}_"*.deb)
v2=("$work/v2/${main}_${newer}_"*.deb "$work/v2/${simulator}_${newer}_"*.deb)
require "both packages of each version exist" test -f "${v1[0]}" -a -f "${v1[1]}" \
    -a -f "${v2[0]}" -a -f "${v2[1]}"

field() { dpkg-deb -f "$1" "$2"; }
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
check "Depends of $main comes from its binaries (Qt, C++ library) and names the SQLite driver and Qt's translations" \
    bash -c '[[ $(dpkg-deb -f "$1" Depends) =~ libqt6widgets6.*libstdc\+\+6|libstdc\+\+6.*libqt6widgets6 ]] &&
             [[ $(dpkg-deb -f "$1" Depends) == *libqt6sql6-sqlite* ]] &&
             [[ $(dpkg-deb -f "$1" Depends) == *qt6-translations-l10n* ]]' _ "${v1[0]}"
check "$simulator depends on $main of its own version" \
    bash -c '[[ $(dpkg-deb -f "$1" Depends) == *"quorlinstayra-doorlock (= $2)"* ]]' _ "${v1[1]}" "$version"
check "$main holds no encoder library" \
    bash -c '! dpkg-deb -c "$1" | grep -q libCardWR' _ "${v1[0]}"
check "$simulator holds the encoder library in $opt and its README" \
    bash -c 'c=$(dpkg-deb -c "$1"); [[ $c == *"./opt/quorlinstayra-doorlock/libCardWR.so"* &&
             $c == *"./usr/share/doc/quorlinstayra-doorlock-simulator/README.md"* ]]' _ "${v1[1]}"
check "$main holds no Client.db, Option.ini or log in $opt (dpkg never replaces them)" \
    bash -c '! dpkg-deb -c "$1" | grep -Eq "opt/quorlinstayra-doorlock/(Client\.db|Option\.ini|.*\.LOG)"' \
    _ "${v1[0]}"
check "$main carries cardwr-bridge.exe beside the program, and no CardWR.dll" \
    bash -c 'c=$(dpkg-deb -c "$1"); [[ $c == *"./opt/quorlinstayra-doorlock/cardwr-bridge.exe"* ]] &&
             ! grep -qi "cardwr\.dll" <<<"$c"' _ "${v1[0]}"
# 32-bit Wine comes from the i386 architecture, which a plain amd64 PC lacks: only suggested.
check "$main suggests wine and wine32 and neither depends on nor recommends Wine" \
    bash -c 's=$(dpkg-deb -f "$1" Suggests); [[ $s =~ (^|, )wine(,|$) && $s =~ (^|, )wine32(,|$) ]] &&
             ! dpkg-deb -f "$1" Pre-Depends Depends Recommends | grep -q wine' _ "${v1[0]}"
check "the hicolor icons are there at 16 to 256 pixels" \
    bash -c 'c=$(dpkg-deb -c "$1"); for s in 16 24 32 48 64 128 256; do
             [[ $c == *"hicolor/${s}x${s}/apps/quorlinstayra-doorlock.png"* ]] || exit 1; done' _ "${v1[0]}"

lintian --tag-display-limit 0 "${v1[@]}" >"$work/lintian.txt" 2>&1 || true
check "lintian finds no error ($(grep -c '^W:' "$work/lintian.txt") warnings; $work/lintian.txt)" \
    bash -c '! grep -q "^E:" "$1"' _ "$work/lintian.txt"
grep -E '^(E|W):' "$work/lintian.txt" | sed 's/^/       /' || true

# --- install ------------------------------------------------------------------------------
we_installed=1
require "dpkg -i installs both packages" dpkg -i "${v1[@]}" >"$work/install-v1.txt" 2>&1
check "the program folder belongs to root:doorlock with mode 2775 (setgid)" \
    test "$(stat -c '%U:%G %a' "$opt")" = "root:doorlock 2775"
check "Client.db was copied from the template, writable by the group" \
    test "$(stat -c '%U:%G %a' "$opt/Client.db")" = "root:doorlock 664"
check "the service user doorlock is in the group doorlock" \
    bash -c 'id -nG doorlock | grep -qw doorlock'
check "the service is not enabled" \
    bash -c '! ls /etc/systemd/system/*.wants/quorlinstayra-doorlock.service >/dev/null 2>&1'
# Hotels' CardWR.dll is 32-bit, so the installed bridge must be, whatever built the package.
file -b "$opt/cardwr-bridge.exe" >"$work/bridge-file.txt" 2>&1 || true
check "the installed cardwr-bridge.exe is a 32-bit Windows program (PE32, Intel 80386): $(cat "$work/bridge-file.txt")" \
    bash -c '[[ $(cat "$1") == "PE32 executable "*"Intel 80386"*"MS Windows"* ]]' _ "$work/bridge-file.txt"
check "the Wine prefix script is installed for hotel IT" \
    test -x /usr/share/quorlinstayra-doorlock/wine-prefix.sh

useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin -G doorlock "$user"
ok "made the throwaway user $user, a member of doorlock"

# Below Linux's ephemeral range (32768 up), where no outgoing connection of another program
# takes the port between the check and the program's bind.
free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$(shuf -i 20000-32767 -n 1)
        if [[ -z $(ss -Htan "sport = :$port" 2>/dev/null) ]]; then
            echo "$port"
            return 0
        fi
    done
    return 1
}
port=$(free_port)
# The settings as hotel IT would leave them: a port of its own, records kept.
# Qt wants a private runtime folder; one in $work leaves nothing behind in /tmp.
mkdir -m 0700 "$work/runtime"
chown "$user" "$work/runtime"
as_user=(setpriv --reuid="$user" --regid=doorlock --init-groups --
         env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent LANG=C.UTF-8
         XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen)
as_user() { "${as_user[@]}" "$@"; }
as_user sh -c 'umask 0002; printf "%s\r\n" "[DoorlockOption]" "PortName=COM3" \
    "UseNativeDoorlockDb=1" "SaveDoorlockRecord=1" "[SysOption]" "DoorlockPortNo=$1" \
    >/opt/quorlinstayra-doorlock/Option.ini' _ "$port"
check "a member of doorlock can write the settings into the program folder" \
    test "$(stat -c '%U:%G' "$opt/Option.ini")" = "$user:doorlock"

start_program() {
    : >"$work/program.txt"
    # Started as a plain command, not a function, so that $! is the program itself (setpriv,
    # env and the starter all exec) and a signal reaches it.
    "${as_user[@]}" quorlinstayra-doorlock >"$work/program.txt" 2>&1 &
    program_pid=$!
    for _ in $(seq 1 300); do
        grep -q "Listening for door requests on port $port" "$work/program.txt" && return 0
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    sed 's/^/       /' "$work/program.txt"
    return 1
}
# Stops it as a service manager would and expects the orderly exit.
end_program() {
    kill -TERM "$program_pid"
    local status=0
    wait "$program_pid" || status=$?
    program_pid=""
    [[ $status -eq 0 ]]
}

# --- a card through the installed program -------------------------------------------------
require "the installed program starts as $user (offscreen) and listens on port $port" start_program
checkin=$(date '+%Y-%m-%d %H:%M')
checkout="$(date -d tomorrow '+%Y-%m-%d') 12:00"
card="$(date -d tomorrow '+%Y%m%d')12000203"
send() { as_user doorlock-send --port "$port" --timeout 30 "$@"; }
send issue --building 01 --floor 02 --room 0203 --guest "Package Test" --checkin "$checkin" \
    --checkout "$checkout" >"$work/issue.txt" 2>&1 || true
check "doorlock-send issues a card (ResultCode 200, CardNo $card)" \
    grep -qx "CardNo: $card" "$work/issue.txt"
send read >"$work/read.txt" 2>&1 || true
check "doorlock-send reads the same card back" grep -qx "CardNo: $card" "$work/read.txt"
check "the program ends with status 0 on SIGTERM" end_program

rows() {
    sqlite3 "$opt/Client.db" "SELECT * FROM T_IssueCardRecord ORDER BY rowid;
                              SELECT * FROM T_Room ORDER BY rowid;"
}
# The store keys a room by building, floor and room number.
check "Client.db holds the card's record" test "$(sqlite3 "$opt/Client.db" \
    "SELECT count(*) FROM T_IssueCardRecord WHERE CardNo = '$card' AND RoomNo = '01020203'
     AND GuestName = 'Package Test'")" = 1
check "Client.db holds the room's check-in time" test "$(sqlite3 "$opt/Client.db" \
    "SELECT count(*) FROM T_Room WHERE RoomNo = '01020203'")" = 1
logs=("$opt"/*.LOG)
check "the program wrote its log into its folder" test -s "${logs[0]}"
# The bridge lies beside the program, but without a CardWR.dll it is never chosen.
check "the log names libCardWR.so as the encoder library, not the bridge" \
    bash -c 'grep -aq "encoder library: $1/libCardWR.so" "$2" && ! grep -aq "cardwr-bridge" "$2"' \
    _ "$opt" "${logs[0]}"
check "files the program and the encoder library made are group-writable, group doorlock" \
    bash -c 'for f in "$@"; do [[ $(stat -c "%G %A" "$f") == "doorlock -rw-rw-"* ]] || exit 1; done' \
    _ "${logs[@]}" "$opt/R_card.txt"

# --- upgrade and reinstall keep the data -----------------------------------------------------
snapshot() {
    (
        cd "$opt"
        sha256sum Option.ini Client.db ./*.LOG
        stat -c '%n %U:%G %a' Option.ini Client.db ./*.LOG
    )
    rows
}
snapshot >"$work/before-upgrade.txt"
require "dpkg -i upgrades both packages to $newer" dpkg -i "${v2[@]}" >"$work/install-v2.txt" 2>&1
check "$main is now at version $newer" \
    test "$(dpkg-query -W -f='${Version}' "$main")" = "$newer"
snapshot >"$work/after-upgrade.txt"
check "the upgrade left Option.ini, Client.db (its rows too) and the logs as they were" \
    cmp -s "$work/before-upgrade.txt" "$work/after-upgrade.txt"
check "the program folder is still root:doorlock 2775" \
    test "$(stat -c '%U:%G %a' "$opt")" = "root:doorlock 2775"
require "dpkg -i reinstalls the same version" dpkg -i "${v2[@]}" >"$work/reinstall.txt" 2>&1
snapshot >"$work/after-reinstall.txt"
check "the reinstall left them as they were too" \
    cmp -s "$work/before-upgrade.txt" "$work/after-reinstall.txt"
require "the upgraded program starts" start_program
send read >"$work/read-upgraded.txt" 2>&1 || true
check "the upgraded program reads the card issued before" \
    grep -qx "CardNo: $card" "$work/read-upgraded.txt"
check "the upgraded program ends with status 0 on SIGTERM" end_program

# --- the service --------------------------------------------------------------------------
if [[ -d /run/systemd/system ]]; then
    systemctl daemon-reload
    check "the service is disabled" test "$(systemctl is-enabled "$unit" 2>/dev/null)" = disabled
    service_started=1
    require "systemctl start $unit" systemctl start "$unit"
    listening=0
    for _ in $(seq 1 300); do
        if [[ -n $(ss -Htln "sport = :$port" 2>/dev/null) ]]; then
            listening=1
            break
        fi
        sleep 0.1
    done
    check "the service listens on port $port" test $listening -eq 1
    check "the service runs as doorlock" \
        test "$(ps -o user= -p "$(systemctl show -p MainPID --value "$unit")")" = doorlock
    send read >"$work/read-service.txt" 2>&1 || true
    check "the service reads the card" grep -qx "CardNo: $card" "$work/read-service.txt"
    check "systemctl stop $unit ends it cleanly" systemctl stop "$unit"
    service_started=0
    check "the service stopped with result success" \
        test "$(systemctl show -p Result --value "$unit")" = success
else
    check "systemd-analyze verify accepts the unit (systemd is not running here)" \
        systemd-analyze verify "/lib/systemd/system/$unit"
fi

# --- without the simulator: neither CardWR.dll nor libCardWR.so, the bridge alone --------------
require "dpkg -r removes $simulator alone" dpkg -r "$simulator" >"$work/remove-simulator.txt" 2>&1
check "$opt has cardwr-bridge.exe but neither encoder library" \
    test -e "$opt/cardwr-bridge.exe" -a ! -e "$opt/libCardWR.so" -a ! -e "$opt/CardWR.dll"
logs=("$opt"/*.LOG)
lines_before=$(cat "${logs[@]}" | wc -l)
require "the program starts without an encoder library" start_program
send read >"$work/read-none.txt" 2>&1 || true
check "a read then fails (ResultCode 500)" grep -qx "ResultCode: 500" "$work/read-none.txt"
check "the program without an encoder library ends with status 0 on SIGTERM" end_program
logs=("$opt"/*.LOG)
cat "${logs[@]}" | tail -n +"$((lines_before + 1))" >"$work/log-none.txt"
check "the log says no encoder library is in use, and how to add one" \
    bash -c 'grep -aq "encoder library: none" "$1" &&
             grep -aq "no encoder library: put CardWR.dll or libCardWR.so beside the program" "$1"' \
    _ "$work/log-none.txt"

# --- remove keeps the data, purge deletes it ---------------------------------------------------
snapshot >"$work/before-remove.txt"
require "dpkg -r removes $main" dpkg -r "$main" >"$work/remove.txt" 2>&1
check "the program, the bridge and the encoder library are gone" \
    test ! -e "$opt/VeltraKandorDoorlock" -a ! -e "$opt/cardwr-bridge.exe" -a ! -e "$opt/libCardWR.so"
snapshot >"$work/after-remove.txt"
check "Option.ini, Client.db and the logs are still there, unchanged" \
    cmp -s "$work/before-remove.txt" "$work/after-remove.txt"
require "dpkg --purge purges both packages" \
    dpkg --purge "$simulator" "$main" >"$work/purge.txt" 2>&1
we_installed=0
check "purge said what it deletes before deleting it" \
    grep -q "purging deletes $opt" "$work/purge.txt"
check "purge deleted the program folder" test ! -e "$opt"
check "purge deleted the group and the service user" \
    bash -c '! getent group doorlock >/dev/null && ! getent passwd doorlock >/dev/null'
check "no statoverride is left" bash -c '! dpkg-statoverride --list "$1" >/dev/null' _ "$opt"

[[ $failures -eq 0 ]] && echo "package-test: all checks passed"
