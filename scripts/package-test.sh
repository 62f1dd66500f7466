#!/usr/bin/env bash
# Installs the Debian packages the way a front-desk PC gets them and uses them, then attacks
# them as an ordinary member of doorlock would: packs quorlinstayra-doorlock and
# quorlinstayra-doorlock-simulator from a build folder, checks them with lintian, installs them,
# checks the 32-bit cardwr-bridge.exe beside the program, issues and reads a card through the
# installed program run by an unprivileged member, and shows that
#   - the code (/opt/quorlinstayra-doorlock) is root's alone: a member can neither rename,
#     replace nor add a file there, and a library planted anywhere else is never loaded by
#     another desk account, the service or root;
#   - the data (/var/opt/quorlinstayra-doorlock) is the group's and nothing of it is readable by
#     an account outside the group;
#   - links planted under every name the maintainer scripts use change nothing outside the data
#     folder across install, reinstall, upgrade and purge;
#   - the hosts that may issue keys come from debconf into the site settings (root's), and an
#     empty list is logged;
#   - nothing a member writes into the data folder gets another desk account, the service or
#     root to run its code (WineCommand and a wineboot there, an ODBC driver path), to write
#     or read through a planted link, or to hang on a FIFO; site keys there are ignored;
#   - a second program started on the data while another account's runs ends at once with
#     status 4, which the service manager tries again; status 3 is left for the same account;
#   - the service unit's systemd-analyze exposure is at most 5.0;
#   - an upgrade from the 1.0.0.0 package, which kept the data beside the program, moves every
#     Option.ini key, Client.db row, the outbox, the logs and the encoder's files into the data
#     folder and leaves the old folder root's;
# upgrades and reinstalls keep the data, the service starts and stops (or its unit is verified
# where systemd is not running), the program runs without the simulator (no encoder library),
# removing keeps the data and purging deletes it.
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
data=/var/opt/quorlinstayra-doorlock
state=/var/lib/quorlinstayra-doorlock
site=/etc/quorlinstayra-doorlock
unit=quorlinstayra-doorlock.service
# Two desk accounts in doorlock and one account outside it.
user=dlpkgtest$$
user2=dlpkgtwo$$
outsider=dlpkgout$$
work="$dir/package-test"
fixtures="$root/tests/packaging"
# dpkg asks nothing; the answers are preseeded where the test needs them.
export DEBIAN_FRONTEND=noninteractive

failures=0
ok() { echo "ok   - $*"; }
fail() {
    echo "FAIL - $*"
    failures=$((failures + 1))
    # The folders as the first failure found them, for a look afterwards.
    if [[ -d $opt && ! -e $work/program-folder ]]; then
        cp -a "$opt" "$work/program-folder"
    fi
    if [[ -d $data && ! -e $work/data-folder ]]; then
        cp -a "$data" "$work/data-folder"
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
if [[ -e $opt || -e $data || -e $state || -e $site ]] || getent group doorlock >/dev/null ||
    getent passwd doorlock >/dev/null; then
    echo "package-test: $opt, $data, $state, $site, the group doorlock or the user doorlock" \
        "exists; not touching this machine" >&2
    exit 1
fi

rm -rf "$work"
mkdir -p "$work/v1" "$work/v2" "$work/legacy"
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
    for account in "$user" "$user2" "$outsider"; do
        if getent passwd "$account" >/dev/null; then
            userdel "$account"
        fi
    done
    echo PURGE | debconf-communicate "$main" >/dev/null 2>&1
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
check "lintian finds no error and no warning ($work/lintian.txt)" \
    bash -c '! grep -Eq "^(E|W):" "$1"' _ "$work/lintian.txt"
grep -E '^(E|W):' "$work/lintian.txt" | sed 's/^/       /' || true

# --- the accounts and what a member would plant ----------------------------------------------
# The test's own folders: readable by every account, writable by root (markers: by everyone).
mkdir -m 0700 "$work/runtime" "$work/runtime2" "$work/runtime-root" "$work/runtime-service"
mkdir -m 1777 "$work/markers" "$work/kept"
# Files outside the data folder that a planted link might lead a maintainer script to: one of
# root's, and (once the service user exists) one of the service user's.
printf 'root victim\n' >"$work/victim"
chmod 0644 "$work/victim"
victims=("$work/victim")
cc -shared -fPIC -O2 -DMARKER_DIR="\"$work/markers\"" -o "$work/planted.so" \
    "$fixtures/planted-library.c"
chmod 0644 "$work/planted.so"

# as <account> <command...>: run as that account alone, with a clean environment.
as() {
    local account=$1 runtime=$work/runtime
    shift
    [[ $account == "$user2" ]] && runtime=$work/runtime2
    setpriv --reuid="$account" --regid="$(id -gn "$account")" --init-groups -- \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen "$@"
}
as_user() { as "$user" "$@"; }

make_accounts() {
    local account
    for account in "$user" "$user2" "$outsider"; do
        getent passwd "$account" >/dev/null ||
            useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account"
    done
    usermod -a -G doorlock "$user"
    usermod -a -G doorlock "$user2"
    chown "$user" "$work/runtime"
    chown "$user2" "$work/runtime2"
}

# What the victims are now; compared with what they were.
victim_state() {
    local file
    for file in "${victims[@]}"; do
        stat -c '%n %U:%G %a %s' "$file"
        sha256sum "$file"
    done
}
# plant <folder>: as the member, a link under every name a maintainer script makes, moves or
# deletes in that folder, leading to the victims.
plant_links() {
    local folder=$1 name i=0
    local names=(Client.db.dpkg-new .Client.db.dpkg-new Option.ini.dpkg-new .Option.ini.dpkg-new
                 VeltraQuillon.ini)
    for name in "$folder"/*; do
        [[ -f $name && ! -L $name ]] && names+=(".${name##*/}.dpkg-new")
    done
    for name in "${names[@]}"; do
        as_user ln -sfn "${victims[$((i % ${#victims[@]}))]}" "$folder/$name" 2>/dev/null || true
        i=$((i + 1))
    done
}
no_marker() { [[ -z $(ls -A "$work/markers") ]]; }

# --- install ------------------------------------------------------------------------------
we_installed=1
require "dpkg -i installs both packages (non-interactive)" \
    dpkg -i "${v1[@]}" >"$work/install-v1.txt" 2>&1
check "the program folder is root's alone: root:root 755, every file in it root's and writable by root only" \
    bash -c '[[ $(stat -c "%U:%G %a" "$1") == "root:root 755" ]] &&
             [[ -z $(find "$1" \( ! -user root -o ! -group root -o -perm /022 \) -print) ]]' _ "$opt"
check "no statoverride makes the program folder group-writable" \
    bash -c '! dpkg-statoverride --list "$1" >/dev/null' _ "$opt"
check "the data folder belongs to root:doorlock with mode 2770 (setgid, nothing for others)" \
    test "$(stat -c '%U:%G %a' "$data")" = "root:doorlock 2770"
check "Client.db was copied from the template by the service user, for the group only" \
    test "$(stat -c '%U:%G %a' "$data/Client.db")" = "doorlock:doorlock 660"
check "the service's own folder is the service user's alone" \
    test "$(stat -c '%U:%G %a' "$state")" = "doorlock:doorlock 700"
check "a non-interactive install writes no Option.ini into the data folder" \
    test ! -e "$data/Option.ini"
check "the site settings are root's, readable by the group only, and name no hosts (every host may call, as before)" \
    bash -c '[[ $(stat -c "%U:%G %a" "$1" "$1/Option.ini" | tr "\n" " ") == "root:root 755 root:doorlock 640 " ]] &&
             ! grep -qi allowedhosts "$1/Option.ini"' _ "$site"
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

make_accounts
ok "made the throwaway accounts $user and $user2 (members of doorlock) and $outsider (not)"
# One of the service user's, for the links too.
setpriv --reuid=doorlock --regid=doorlock --clear-groups -- \
    sh -c 'umask 022; printf "service victim\n" >"$1"' _ "$state/victim"
victims+=("$state/victim")
victim_state >"$work/victims.txt"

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
as_user sh -c 'umask 0007; printf "%s\r\n" "[DoorlockOption]" "PortName=COM3" \
    "UseNativeDoorlockDb=1" "SaveDoorlockRecord=1" "[SysOption]" "DoorlockPortNo=$1" \
    >/var/opt/quorlinstayra-doorlock/Option.ini' _ "$port"
check "a member of doorlock can write the settings into the data folder" \
    test "$(stat -c '%U:%G' "$data/Option.ini")" = "$user:doorlock"

# start_program [account]: the installed starter, as a desk account (the member by default).
start_program() {
    local account=${1:-$user} listen=${2:-$port}
    : >"$work/program.txt"
    # Started as a plain command, not a function, so that $! is the program itself (setpriv,
    # env and the starter all exec) and a signal reaches it. Root starts it from /, as from a
    # shell of its own.
    local runtime=$work/runtime as=(setpriv --reuid="$account" --regid=doorlock --init-groups --)
    [[ $account == "$user2" ]] && runtime=$work/runtime2
    [[ $account == root ]] && runtime=$work/runtime-root && as=()
    [[ $account == doorlock ]] && runtime=$work/runtime-service
    (cd / && exec "${as[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent \
        LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
        quorlinstayra-doorlock --service) >"$work/program.txt" 2>&1 &
    program_pid=$!
    for _ in $(seq 1 300); do
        grep -q "Listening for door requests on port $listen" "$work/program.txt" && return 0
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
all_logs() { cat "$data"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8 -c; }

# --- a card through the installed program -------------------------------------------------
require "the installed program starts as $user (--service) and listens on port $port" start_program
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
    sqlite3 "$data/Client.db" "SELECT * FROM T_IssueCardRecord ORDER BY rowid;
                               SELECT * FROM T_Room ORDER BY rowid;"
}
# The store keys a room by building, floor and room number.
check "Client.db holds the card's record" test "$(sqlite3 "$data/Client.db" \
    "SELECT count(*) FROM T_IssueCardRecord WHERE CardNo = '$card' AND RoomNo = '01020203'
     AND GuestName = 'Package Test'")" = 1
check "Client.db holds the room's check-in time" test "$(sqlite3 "$data/Client.db" \
    "SELECT count(*) FROM T_Room WHERE RoomNo = '01020203'")" = 1
logs=("$data"/*.LOG)
check "the program wrote its log into the data folder, none beside the program" \
    bash -c '[[ -s $1 ]] && ! ls "$2"/*.LOG >/dev/null 2>&1' _ "${logs[0]}" "$opt"
check "the log's first entry names the program folder and the data folder" \
    bash -c 'head -n 1 "$1" | grep -aq "program folder: $2/, data folder: $3/"' _ "${logs[0]}" "$opt" "$data"
# The bridge lies beside the program, but without a CardWR.dll it is never chosen.
check "the log names libCardWR.so in the program folder as the encoder library, not the bridge" \
    bash -c 'grep -aq "encoder library: $1/libCardWR.so" "$2" && ! grep -aq "cardwr-bridge" "$2"' \
    _ "$opt" "${logs[0]}"
check "the log warns that every host may issue keys while AllowedHosts is empty" \
    grep -aq "AllowedHosts is empty: every host that reaches the port may issue keys" "${logs[0]}"
check "the encoder library's files are in the data folder (its working folder)" \
    test -f "$data/R_card.txt" -a -f "$data/EncoderCard.txt" -a -f "$data/CardWR.journal"
check "everything in the data folder is the group doorlock's, group-writable, nothing for others" \
    bash -c '[[ -z $(find "$1" -mindepth 1 \( ! -group doorlock -o -perm /007 \) -print) ]] &&
             [[ -z $(find "$1" -mindepth 1 -type f ! -perm -060 -print) ]]' _ "$data"

# --- an account outside the group reads nothing ---------------------------------------------
for name in Client.db Option.ini R_card.txt EncoderCard.txt CardWR.journal "${logs[0]##*/}"; do
    check "$outsider (not in doorlock) cannot read $name" \
        bash -c '! "${@:2}" cat "$1" >/dev/null 2>&1' _ "$data/$name" \
        setpriv --reuid="$outsider" --regid="$outsider" --init-groups --
done
check "$outsider cannot list the data folder nor open Client.db with sqlite3" \
    bash -c '! setpriv --reuid="$1" --regid="$1" --init-groups -- ls "$2" >/dev/null 2>&1 &&
             ! setpriv --reuid="$1" --regid="$1" --init-groups -- \
                 sqlite3 -readonly "$2/Client.db" "SELECT GuestName FROM T_IssueCardRecord" \
                 >/dev/null 2>&1' _ "$outsider" "$data"

# --- a member cannot change what others run ---------------------------------------------------
for name in VeltraKandorDoorlock doorlock-send cardwr-bridge.exe libCardWR.so; do
    check "$user cannot rename $name in the program folder" \
        bash -c '! "${@:3}" mv "$1/$2" "$1/$2.away" 2>/dev/null && test -f "$1/$2"' \
        _ "$opt" "$name" setpriv --reuid="$user" --regid=doorlock --init-groups --
    check "$user cannot write over $name" \
        bash -c '! "${@:4}" cp "$3" "$1/$2" 2>/dev/null && ! cmp -s "$3" "$1/$2"' \
        _ "$opt" "$name" "$work/planted.so" setpriv --reuid="$user" --regid=doorlock --init-groups --
done
for name in CardWR.dll libCardWR.so.1 evil.so; do
    check "$user cannot add $name to the program folder" \
        bash -c '! "${@:4}" cp "$3" "$1/$2" 2>/dev/null && test ! -e "$1/$2"' \
        _ "$opt" "$name" "$work/planted.so" setpriv --reuid="$user" --regid=doorlock --init-groups --
done
# Where a member can write, a library is only data: the program's working folder.
as_user cp "$work/planted.so" "$data/libCardWR.so"
as_user cp "$work/planted.so" "$data/CardWR.dll"
require "a second desk account, $user2, starts the program" start_program "$user2"
# One program per data folder: another start on the same data ends at once and says why. The
# folder is another account's, which may end: a service would be started again.
second_status=0
as_user timeout 30 quorlinstayra-doorlock >"$work/second-start.txt" 2>&1 || second_status=$?
check "a second program on the same data folder, held by $user2, ends with status 4 (measured: $second_status)" \
    test "$second_status" = 4
check "it names the account that holds the data folder" \
    grep -qF "占用者：帐户 $user2，进程 $program_pid" "$work/second-start.txt"
check "its log says another program uses the data folder" \
    bash -c 'all_logs() { cat "$1"/*.LOG | iconv -f GBK -t UTF-8 -c; }
             all_logs "$1" | grep -qF "另一个门锁接口程序正在使用数据文件夹 $1/"' _ "$data"
check "the data folder's lock file is the group's and closed to others" \
    test "$(stat -c '%a %G' "$data/Doorlock.lock")" = "660 doorlock"
send read >"$work/read-second.txt" 2>&1 || true
check "the second account's program reads the card with the packaged library" \
    grep -qx "CardNo: $card" "$work/read-second.txt"
check "the second account's program ends with status 0 on SIGTERM" end_program
check "its log names the packaged libCardWR.so" \
    bash -c 'all=$(cat "$2"/*.LOG); [[ $(grep -ac "encoder library: $1/libCardWR.so" <<<"$all") -ge 2 ]]' \
    _ "$opt" "$data"
doorlock-send --port "$port" --timeout 5 read >/dev/null 2>&1 || true
check "the planted library was loaded by no one (no account, not root running doorlock-send)" no_marker
rm -f "$data/libCardWR.so" "$data/CardWR.dll"

# --- the data folder decides nothing about what runs ------------------------------------------
# A desk with the lock maker's CardWR.dll runs the bridge under Wine. Root's site settings name
# a Wine that does nothing, so that what runs is seen and nothing real is made; a member writes
# a shell as Wine, a missing prefix, a library of its own as the ODBC driver and a "wineboot"
# into the shared folder.
cp -p "$site/Option.ini" "$work/site-before.ini"
printf '%s\r\n' "[Encoder]" "WineCommand=/usr/bin/true" "WinePrefix=$work/no-prefix" \
    >>"$site/Option.ini"
install -m 0644 "$dir/cardwr-dll/CardWR.dll" "$opt/CardWR.dll"
cp -p "$data/Option.ini" "$work/desk-before.ini"
# (A start timeout of its own, a desk setting, keeps the failing bridge's calls short.)
as_user sh -c 'umask 0007; printf "%s\r\n" "[Encoder]" "WineCommand=sh" \
    "WinePrefix=/nonexistent-$1" "StartTimeoutSeconds=3" "[Database]" "Driver=QODBC" \
    "Database=DRIVER=$2/evil.so;" >>"$2/Option.ini"' _ "$$" "$data"
as_user cp "$work/planted.so" "$data/evil.so"
as_user sh -c 'umask 0007; printf "#!/bin/sh\ntouch %s/wineboot-ran-as-\$(id -u)\n" "$1" \
    >"$2/wineboot"; chmod 0770 "$2/wineboot"' _ "$work/markers" "$data"
lines_before=$(all_logs | wc -l)
chown doorlock "$work/runtime-service"
for account in "$user2" doorlock root; do
    require "$account starts the program with the member's settings in the data folder" \
        start_program "$account"
    send read >"$work/read-attack-$account.txt" 2>&1 || true
    check "the program run by $account ends with status 0 on SIGTERM" end_program
done
check "neither the member's wineboot nor its ODBC library ran, as $user2, the service user or root" no_marker
all_logs | tail -n +"$((lines_before + 1))" >"$work/log-attack.txt"
check "the log names each site key of the data folder as ignored" \
    bash -c 'for key in "[Encoder] WineCommand" "[Encoder] WinePrefix" "[Database] Driver" \
                        "[Database] Database"; do
                 grep -qF "$key in $1/Option.ini is ignored: a site setting" "$2" || exit 1
             done' _ "$data" "$work/log-attack.txt"
rm -f "$opt/CardWR.dll" "$data/evil.so" "$data/wineboot"
cp -p "$work/site-before.ini" "$site/Option.ini"
as_user sh -c 'cat "$1" >"$2"' _ "$work/desk-before.ini" "$data/Option.ini"

# Links under every name the program or the encoder library opens in the data folder, to files
# of the account that runs the program next, and a line in the outbox that would be run if it
# reached a shell's start-up file.
printf 'secret of %s\n' "$user2" >"$work/secret-$user2"
printf '# start-up file of %s\n' "$user2" >"$work/bashrc-$user2"
chown "$user2" "$work/secret-$user2" "$work/bashrc-$user2"
chmod 0600 "$work/secret-$user2" "$work/bashrc-$user2"
secrets() { sha256sum "$work/secret-$user2" "$work/bashrc-$user2"; }
secrets >"$work/secrets-before.txt"
for name in EncoderCard.txt CardWR.journal R_card.txt; do
    as_user cp -p "$data/$name" "$work/kept/$name"
done
as_user sh -c 'printf "touch %s/outbox-line-ran\n" "$1" >>"$2/Outbox.dat"' _ "$work/markers" "$data"
for name in Outbox.damaged Outbox.rejected EncoderCard.txt CardWR.journal; do
    as_user ln -sfn "$work/bashrc-$user2" "$data/$name"
done
as_user ln -sfn "$work/secret-$user2" "$data/R_card.txt"
require "$user2 starts the program with links planted in the data folder" start_program "$user2"
send read >"$work/read-links.txt" 2>&1 || true
send issue --building 01 --floor 02 --room 0203 --guest "Package Test" --checkin "$checkin" \
    --checkout "$checkout" >"$work/issue-links.txt" 2>&1 || true
check "the program with links planted ends with status 0 on SIGTERM" end_program
check "no file of $user2 was written or copied through a link" \
    bash -c 'secrets() { sha256sum "$1/secret-$2" "$1/bashrc-$2"; }
             cmp -s <(secrets "$1" "$2") "$1/secrets-before.txt" &&
             ! grep -rqs "secret of" "$3"' _ "$work" "$user2" "$data"
check "the links are still links, and the log says one was not followed" \
    bash -c '[[ -L $1/Outbox.damaged && -L $1/R_card.txt ]] &&
             cat "$1"/*.LOG | iconv -f GBK -t UTF-8 -c | grep -q "it is a link, which is not followed"' \
    _ "$data"
find "$data" -maxdepth 1 -type l -delete
for name in EncoderCard.txt CardWR.journal R_card.txt; do
    as_user mv "$work/kept/$name" "$data/$name"
done
as_user sh -c ': >"$1/Outbox.dat"' _ "$data"
check "no outbox line ran" no_marker

# FIFOs for the day's log and for Option.ini: the program neither waits on them nor on anyone
# writing to them, and listens (with Option.ini unreadable, on the default port).
today_log="$data/$(date +%Y%m%d).LOG"
as_user mv "$today_log" "$work/kept/today.LOG" 2>/dev/null || true
as_user mv "$data/Option.ini" "$work/kept/Option.ini"
as_user mkfifo -m 0660 "$today_log" "$data/Option.ini"
check "$user2 starts the program with FIFOs as the log and Option.ini, and it listens on 8886" \
    start_program "$user2" 8886
check "the program with FIFOs ends with status 0 on SIGTERM" end_program
rm -f "$today_log" "$data/Option.ini"
as_user mv "$work/kept/Option.ini" "$data/Option.ini"
[[ ! -e $work/kept/today.LOG ]] || as_user mv "$work/kept/today.LOG" "$today_log"

# A member holding the data folder's lock: the service's start ends with status 4 and names
# the member, and the unit starts it again after such a status (only 3 prevents it).
# Inline rather than through as_user, so that $! is the holder itself (each command execs).
setpriv --reuid="$user" --regid=doorlock --init-groups -- env -i PATH=/usr/bin:/bin \
    flock --no-fork "$data/Doorlock.lock" sleep 60 &
holder=$!
sleep 0.5
held_status=0
setpriv --reuid=doorlock --regid=doorlock --clear-groups -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DOORLOCK_DATA_DIR="$data" QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$work/runtime-service" timeout 30 "$opt/VeltraKandorDoorlock" --service \
    >"$work/held-start.txt" 2>&1 || held_status=$?
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
check "the service user's start with the lock held by $user ends with status 4 (measured: $held_status)" \
    test "$held_status" = 4
check "it names $user as the holder" grep -qF "占用者：帐户 $user，" "$work/held-start.txt"
check "the unit prevents restarts on status 3 alone" \
    bash -c '[[ $(grep -E "^(Restart|RestartPreventExitStatus)=" "$1" | tr "\n" " ") == \
               "Restart=on-failure RestartPreventExitStatus=3 " ]]' _ "/lib/systemd/system/$unit"

# --- links planted under the maintainer scripts' names; the hosts from debconf -------------
# The first Client.db is made again when there is none: the member moves the records away.
as_user mv "$data/Client.db" "$data/Client.db.kept"
plant_links "$data"
as_user ln -sfn "$work/victim" "$data/Client.db.dpkg-new"
echo "$main $main/allowed-hosts string 127.0.0.1, ::1" | debconf-set-selections
require "dpkg -i reinstalls with links planted in the data folder" \
    dpkg -i "${v1[@]}" >"$work/reinstall-links.txt" 2>&1
victim_state >"$work/victims-reinstall.txt"
check "the reinstall changed no file outside the data folder" \
    cmp -s "$work/victims.txt" "$work/victims-reinstall.txt"
check "it made a fresh Client.db, a plain file of the service user with no card in it" \
    bash -c '[[ -f $1 && ! -L $1 && $(stat -c "%U %a" "$1") == "doorlock 660" ]] &&
             [[ $(sqlite3 "$1" "SELECT count(*) FROM T_IssueCardRecord") == 0 ]]' _ "$data/Client.db"
check "the site settings hold the hosts from debconf, and stay root's" \
    bash -c 'tr -d "\r" <"$1" | grep -qx "AllowedHosts=127.0.0.1, ::1" &&
             tr -d "\r" <"$1" | grep -qx "\[Service\]" &&
             [[ $(stat -c "%U:%G %a" "$1") == "root:doorlock 640" ]]' _ "$site/Option.ini"
check "the data folder's Option.ini keeps every key it had" \
    bash -c 'tr -d "\r" <"$1" | grep -qx "DoorlockPortNo=$2" &&
             tr -d "\r" <"$1" | grep -qx "PortName=COM3" &&
             ! grep -qi allowedhosts "$1"' _ "$data/Option.ini" "$port"
as_user mv -f "$data/Client.db.kept" "$data/Client.db"
find "$data" -maxdepth 1 -type l -delete

# --- upgrade and reinstall keep the data -----------------------------------------------------
snapshot() {
    (
        cd "$data"
        sha256sum Option.ini Client.db ./*.LOG R_card.txt EncoderCard.txt CardWR.journal
        stat -c '%n %U:%G %a' Option.ini Client.db ./*.LOG
    )
    rows
}
snapshot >"$work/before-upgrade.txt"
plant_links "$data"
require "dpkg -i upgrades both packages to $newer, links planted" \
    dpkg -i "${v2[@]}" >"$work/install-v2.txt" 2>&1
check "$main is now at version $newer" \
    test "$(dpkg-query -W -f='${Version}' "$main")" = "$newer"
find "$data" -maxdepth 1 -type l -delete
snapshot >"$work/after-upgrade.txt"
check "the upgrade left Option.ini, Client.db (its rows too), the logs and the encoder's files as they were" \
    cmp -s "$work/before-upgrade.txt" "$work/after-upgrade.txt"
check "the program folder is still root's alone, the data folder root:doorlock 2770" \
    test "$(stat -c '%U:%G %a' "$opt" "$data" | tr '\n' ' ')" = "root:root 755 root:doorlock 2770 "
plant_links "$data"
require "dpkg -i reinstalls the same version, links planted" \
    dpkg -i "${v2[@]}" >"$work/reinstall.txt" 2>&1
find "$data" -maxdepth 1 -type l -delete
snapshot >"$work/after-reinstall.txt"
check "the reinstall left them as they were too" \
    cmp -s "$work/before-upgrade.txt" "$work/after-reinstall.txt"
victim_state >"$work/victims-upgrade.txt"
check "neither changed a file outside the data folder" \
    cmp -s "$work/victims.txt" "$work/victims-upgrade.txt"
lines_before=$(cat "$data"/*.LOG | wc -l)
require "the upgraded program starts" start_program
send read >"$work/read-upgraded.txt" 2>&1 || true
check "the upgraded program reads the card issued before" \
    grep -qx "CardNo: $card" "$work/read-upgraded.txt"
check "the upgraded program ends with status 0 on SIGTERM" end_program
check "with hosts named, the start no longer warns" \
    bash -c '! cat "$1"/*.LOG | tail -n +"$2" | grep -aq "AllowedHosts is empty"' _ "$data" "$((lines_before + 1))"

# --- the service --------------------------------------------------------------------------
systemd-analyze security --offline=true "/lib/systemd/system/$unit" >"$work/security.txt" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.txt")
check "systemd-analyze security rates the unit at most 5.0 (measured: ${exposure:-none})" \
    awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 5.0) }'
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
    check "the planted library was loaded by no one" no_marker
else
    check "systemd-analyze verify accepts the unit (systemd is not running here)" \
        systemd-analyze verify "/lib/systemd/system/$unit"
fi

# A room's time that waits in the outbox while Client.db is away: the upgrade from 1.0.0.0
# below carries this outbox.
as_user mv "$data/Client.db" "$data/Client.db.kept"
require "the program starts without Client.db" start_program
send issue --building 03 --floor 00 --room 0305 --guest "Outbox Guest" --checkin "$checkin" \
    --checkout "$checkout" >"$work/issue-outbox.txt" 2>&1 || true
# The encoder's one card is now this one.
card="$(date -d tomorrow '+%Y%m%d')12000305"
check "the card is issued all the same (CardNo $card)" grep -qx "CardNo: $card" "$work/issue-outbox.txt"
check "the program without Client.db ends with status 0 on SIGTERM" end_program
as_user mv "$data/Client.db.kept" "$data/Client.db"
check "the room's time waits in Outbox.dat" test -s "$data/Outbox.dat"
mkdir -p "$work/legacy-data"
cp -p "$data/Client.db" "$data/Outbox.dat" "$data"/*.LOG "$data/R_card.txt" \
    "$data/EncoderCard.txt" "$data/CardWR.journal" "$work/legacy-data/"
chmod 0644 "$work/legacy-data"/*

# --- without the simulator: neither CardWR.dll nor libCardWR.so, the bridge alone --------------
require "dpkg -r removes $simulator alone" dpkg -r "$simulator" >"$work/remove-simulator.txt" 2>&1
check "$opt has cardwr-bridge.exe but neither encoder library" \
    test -e "$opt/cardwr-bridge.exe" -a ! -e "$opt/libCardWR.so" -a ! -e "$opt/CardWR.dll"
logs=("$data"/*.LOG)
lines_before=$(cat "${logs[@]}" | wc -l)
require "the program starts without an encoder library" start_program
send read >"$work/read-none.txt" 2>&1 || true
check "a read then fails (ResultCode 500)" grep -qx "ResultCode: 500" "$work/read-none.txt"
check "the program without an encoder library ends with status 0 on SIGTERM" end_program
logs=("$data"/*.LOG)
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
plant_links "$data"
require "dpkg --purge purges both packages, links planted" \
    dpkg --purge "$simulator" "$main" >"$work/purge.txt" 2>&1
we_installed=0
check "purge said what it deletes before deleting it" \
    grep -q "purging deletes $data" "$work/purge.txt"
check "purge deleted the data folder, the service's folder, the program folder and the site settings" \
    test ! -e "$opt" -a ! -e "$data" -a ! -e "$state" -a ! -e "$site"
check "purge deleted the group and the service user" \
    bash -c '! getent group doorlock >/dev/null && ! getent passwd doorlock >/dev/null'
check "no statoverride is left" bash -c '! dpkg-statoverride --list "$1" >/dev/null' _ "$opt"
victims=("$work/victim")
victim_state >"$work/victims-purge.txt"
check "purge changed no file outside the data folder (the root victim is intact)" \
    cmp -s <(head -n 2 "$work/victims.txt") "$work/victims-purge.txt"
cp "$work/victims-purge.txt" "$work/victims.txt"

# --- the upgrade from 1.0.0.0, whose data lay beside the program -----------------------------
# 1.0.0.0 is this build's program with 1.0.0.0's maintainer scripts, starter and unit: run from
# its own folder without a data folder, the program keeps its data beside itself as 1.0.0.0 did.
legacy_deb() {
    local deb=$1 tree=$work/legacy/tree-$2
    rm -rf "$tree"
    dpkg-deb -R "$deb" "$tree"
    sed -i -e 's/^Version: .*/Version: 1.0.0.0/' \
        -e "s/^\\(Depends: .*$main (= \\)[^)]*)/\\11.0.0.0)/" \
        -e 's/, debconf ([^)]*) | debconf-2.0//' "$tree/DEBIAN/control"
    rm -f "$tree/DEBIAN/preinst" "$tree/DEBIAN/config" "$tree/DEBIAN/templates"
    if [[ $2 == main ]]; then
        install -m 0755 "$fixtures/1.0.0.0/postinst" "$fixtures/1.0.0.0/postrm" \
            "$fixtures/1.0.0.0/prerm" "$tree/DEBIAN/"
        install -m 0755 "$fixtures/1.0.0.0/quorlinstayra-doorlock.sh" \
            "$tree/usr/bin/quorlinstayra-doorlock"
        install -m 0644 "$fixtures/1.0.0.0/quorlinstayra-doorlock.service" \
            "$tree/lib/systemd/system/$unit"
    else
        install -m 0755 "$fixtures/1.0.0.0/simulator-postrm" "$tree/DEBIAN/postrm"
    fi
    (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
        xargs -0 md5sum >DEBIAN/md5sums)
    dpkg-deb --root-owner-group -b "$tree" "$work/legacy/$2.deb" >/dev/null
}
legacy_deb "${v1[0]}" main
legacy_deb "${v1[1]}" simulator
legacy=("$work/legacy/main.deb" "$work/legacy/simulator.deb")
we_installed=1
require "dpkg -i installs the 1.0.0.0 packages" dpkg -i "${legacy[@]}" >"$work/install-legacy.txt" 2>&1
check "1.0.0.0's program folder is root:doorlock 2775, the group's" \
    test "$(stat -c '%U:%G %a' "$opt")" = "root:doorlock 2775"
make_accounts
# The desk's data as 1.0.0.0's users left it: written by members with the group-writable
# umask of 1.0.0.0's starter, Client.db written into the root-owned copy postinst made.
as_user sh -c 'umask 0002; printf "%s\r\n" "; kept by hand" "[DoorlockOption]" "PortName=COM3" \
    "UseNativeDoorlockDb=1" "SaveDoorlockRecord=1" "[SysOption]" "Password=secret" \
    "DoorlockPortNo=$1" "DelayMinutes=5" "[Service]" "QueueSeconds=20" "[Encoder]" \
    "CallTimeoutSeconds=20" "[Hotel]" "Name=Package Test" >"$2/Option.ini"' _ "$port" "$opt"
as_user sh -c 'cat "$1/Client.db" >"$2/Client.db"' _ "$work/legacy-data" "$opt"
for file in "$work/legacy-data"/*; do
    [[ ${file##*/} == Client.db ]] && continue
    as_user sh -c 'umask 0002; cat "$1" >"$2"' _ "$file" "$opt/${file##*/}"
done
# What a member could do there under 1.0.0.0: a library of its own, and links under the names
# that 1.0.0.0's postinst and the upgrade use.
as_user cp "$work/planted.so" "$opt/CardWR.dll"
as_user cp "$work/planted.so" "$opt/evil.so"
plant_links "$opt"
legacy_files=(Option.ini Client.db Outbox.dat R_card.txt EncoderCard.txt CardWR.journal)
for file in "$opt"/*.LOG; do legacy_files+=("${file##*/}"); done
(cd "$opt" && sha256sum "${legacy_files[@]}") >"$work/legacy-before.txt"
sqlite3 "$opt/Client.db" "SELECT * FROM T_IssueCardRecord ORDER BY rowid;
                          SELECT * FROM T_Room ORDER BY rowid;" >"$work/legacy-rows-before.txt"
require "dpkg -i upgrades from 1.0.0.0 to $newer" dpkg -i "${v2[@]}" >"$work/upgrade-legacy.txt" 2>&1
check "the old program folder is root's alone again: root:root 755, no statoverride" \
    bash -c '[[ $(stat -c "%U:%G %a" "$1") == "root:root 755" ]] &&
             ! dpkg-statoverride --list "$1" >/dev/null' _ "$opt"
check "no file a member made is left in the program folder but the planted links" \
    bash -c '[[ -z $(find "$1" -mindepth 1 ! -type l \( ! -user root -o -perm /022 \) -print) ]]' _ "$opt"
(cd "$data" && sha256sum "${legacy_files[@]}") >"$work/legacy-after.txt" 2>&1 || true
check "Option.ini (every key), Client.db, Outbox.dat, the logs and the encoder's files moved into the data folder unchanged" \
    cmp -s "$work/legacy-before.txt" "$work/legacy-after.txt"
check "Client.db in the data folder has every row it had" \
    cmp -s "$work/legacy-rows-before.txt" \
    <(sqlite3 "$data/Client.db" "SELECT * FROM T_IssueCardRecord ORDER BY rowid;
                                 SELECT * FROM T_Room ORDER BY rowid;")
check "none of them is left beside the program" \
    bash -c 'cd "$1" && for f in "${@:2}"; do [[ ! -e $f ]] || exit 1; done' _ "$opt" "${legacy_files[@]}"
check "the moved files are the group's, for the group only" \
    bash -c '[[ -z $(find "$1" -mindepth 1 \( ! -group doorlock -o -perm /007 \) -print) ]]' _ "$data"
check "the member's CardWR.dll and evil.so left the program folder as data" \
    test ! -e "$opt/CardWR.dll" -a ! -e "$opt/evil.so" -a -f "$data/CardWR.dll"
victim_state >"$work/victims-legacy.txt"
check "the upgrade changed no file outside the data folder" \
    cmp -s "$work/victims.txt" "$work/victims-legacy.txt"
require "the upgraded program starts as $user2" start_program "$user2"
send read >"$work/read-legacy.txt" 2>&1 || true
check "it reads the card issued under 1.0.0.0 (the encoder's files came along)" \
    grep -qx "CardNo: $card" "$work/read-legacy.txt"
check "it replays the outbox into Client.db" \
    bash -c 'for _ in $(seq 1 100); do
                 [[ $(sqlite3 "$1" "SELECT count(*) FROM T_Room WHERE RoomNo = '"'"'03000305'"'"'") == 1 ]] && exit 0
                 sleep 0.2
             done; exit 1' _ "$data/Client.db"
check "the upgraded program ends with status 0 on SIGTERM" end_program
check "the planted library was loaded by no one" no_marker
require "dpkg --purge purges the upgraded packages" \
    dpkg --purge "$simulator" "$main" >"$work/purge-legacy.txt" 2>&1
we_installed=0
check "nothing is left: no folder, no group, no service user, no statoverride" \
    bash -c '[[ ! -e $1 && ! -e $2 && ! -e $3 ]] && ! getent group doorlock >/dev/null &&
             ! getent passwd doorlock >/dev/null && ! dpkg-statoverride --list "$1" >/dev/null' \
    _ "$opt" "$data" "$state"
victim_state >"$work/victims-end.txt"
check "the root victim is intact at the end" cmp -s "$work/victims.txt" "$work/victims-end.txt"

[[ $failures -eq 0 ]] && echo "package-test: all checks passed"
