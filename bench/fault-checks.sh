#!/usr/bin/env bash
# Fault and load checks of the door-lock interface: a mixed load with records on, kill -9 in
# the middle of a load, a failing encoder, the database file removed, held (locked) or its
# server paused while running, the program folder's disk running full (root only: a small
# tmpfs), silent connections holding every descriptor the program may open, a slow encoder
# whose callers leave or wait past [Encoder] QueueSeconds, and callers that [Service]
# AllowedHosts refuses. Each scenario prints a table and the script exits 1 when a check fails.
# Builds nothing: run it after scripts/test.sh or scripts/build.sh --bench.
#   bench/fault-checks.sh [--quick] [--build-dir DIR] [--keep] [load|kill|encoder|database|locked|paused|disk|descriptors|slow|refused ...]
#   --quick        small sizes (the CTest test fault_checks_quick)
#   --build-dir    the build folder (default build/); its bin/ is copied for each program run
#   --keep         keep the working folder (logs, journals, databases)
# Sizes (environment): FAULTS_REQUESTS (200000; quick 3000) for the load, FAULTS_ROUNDS (5;
# quick 2) kill rounds, FAULTS_KILL_REQUESTS (40000; quick 1500) per kill round.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

quick=0
keep=0
build="$root/build"
scenarios=()
while (($#)); do
    case "$1" in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    --build-dir)
        build=${2:?--build-dir needs a folder}
        shift
        ;;
    load | kill | encoder | database | locked | paused | disk | descriptors | slow | refused) scenarios+=("$1") ;;
    *)
        sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
    esac
    shift
done
((${#scenarios[@]})) || scenarios=(load kill encoder database locked paused disk descriptors slow refused)

if ((quick)); then
    requests=${FAULTS_REQUESTS:-3000}
    rounds=${FAULTS_ROUNDS:-2}
    kill_requests=${FAULTS_KILL_REQUESTS:-1500}
else
    requests=${FAULTS_REQUESTS:-200000}
    rounds=${FAULTS_ROUNDS:-5}
    kill_requests=${FAULTS_KILL_REQUESTS:-40000}
fi

bin="$build/bin"
tools="$build/bench"
for file in "$bin/VeltraKandorDoorlock" "$bin/doorlock-send" "$bin/Client.db" "$tools/mixed-load" \
    "$tools/log-check" "$tools/load-generator"; do
    if [[ ! -e "$file" ]]; then
        echo "$file is missing: build first (scripts/test.sh or scripts/build.sh --bench)" >&2
        exit 1
    fi
done
if ! command -v sqlite3 >/dev/null; then
    echo "sqlite3 is not installed (scripts/deps.sh test): the database checks cannot run" >&2
    exit 77 # skipped
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/doorlock-faults.XXXXXX")
pids=()
mounts=()
pg_parent=""
pg_stopped=()
cleanup() {
    local pid
    kill_started
    for mount in "${mounts[@]}"; do
        umount "$mount" 2>/dev/null || true
    done
    if [[ -n $pg_parent ]]; then
        for pid in "${pg_stopped[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
        "$root/scripts/pg-test-server.sh" stop "$pg_parent/pg" >/dev/null 2>&1 || true
        rm -rf -- "$pg_parent"
    fi
    if ((keep)); then
        echo "working folder kept: $work" >&2
    else
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT
# A process that has been waited for is forgotten: its number may soon belong to another.
forget() {
    local p kept=()
    for p in "${pids[@]}"; do [[ $p == "$1" ]] || kept+=("$p"); done
    pids=("${kept[@]}")
}
trap 'exit 130' INT TERM

failures=0
rows=()
# check SCENARIO WHAT EXPECTED ACTUAL [ok|FAIL]: one row of the summary.
check() {
    local verdict=$5
    [[ $verdict == FAIL ]] && failures=$((failures + 1))
    rows+=("| $1 | $2 | $3 | $4 | $verdict |")
}
# expect SCENARIO WHAT EXPECTED ACTUAL: ok when the two are equal.
expect() {
    if [[ "$3" == "$4" ]]; then check "$1" "$2" "$3" "$4" ok; else check "$1" "$2" "$3" "$4" FAIL; fi
}
note() { rows+=("| $1 | $2 | | $3 | |"); }

# ---- the program ------------------------------------------------------------------------------
# install NAME: a copy of build/bin with both record switches on and a card on the encoder.
install() {
    prog_dir="$work/$1"
    prog_port=$("$tools/load-generator" --free-port)
    install_copy "$prog_dir" "$prog_port" 1 1 0
    base_records=$(records)
}

# start: runs the installed copy from its folder (the simulator keeps its files in the current
# directory) and waits for its listener; returns 1 when it does not come up.
start() {
    local deadline=$((SECONDS + 120)) marker="Listening for door requests on port $prog_port"
    : >"$prog_dir/stdout.txt"
    # prog_nofile, when set, is the program's descriptor limit (soft and hard).
    (cd "$prog_dir" && { [[ -z ${prog_nofile:-} ]] || ulimit -n "$prog_nofile"; } &&
        QT_QPA_PLATFORM=offscreen exec ./VeltraKandorDoorlock) \
        >>"$prog_dir/stdout.txt" 2>>"$prog_dir/stderr.txt" &
    prog_pid=$!
    pids+=("$prog_pid")
    while ! grep -q -- "$marker" "$prog_dir/stdout.txt" 2>/dev/null; do
        if exited "$prog_pid" || ((SECONDS > deadline)); then
            echo "the program did not start on port $prog_port; its output:" >&2
            cat "$prog_dir/stdout.txt" "$prog_dir/stderr.txt" >&2 || true
            kill -KILL "$prog_pid" 2>/dev/null || true
            wait "$prog_pid" 2>/dev/null || true
            forget "$prog_pid"
            return 1
        fi
        sleep 0.02
    done
}

# stop: SIGTERM and the exit status (SIGKILL and 137 after 60 s).
stop() {
    local deadline=$((SECONDS + 60)) status=0
    kill -TERM "$prog_pid" 2>/dev/null || true
    while ! exited "$prog_pid"; do
        if ((SECONDS > deadline)); then
            kill -KILL "$prog_pid" 2>/dev/null || true
            break
        fi
        sleep 0.02
    done
    wait "$prog_pid" || status=$?
    forget "$prog_pid"
    stop_status=$status
}

records() { sqlite3 "$prog_dir/Client.db" 'select count(*) from T_IssueCardRecord'; }
integrity() { sqlite3 "$prog_dir/Client.db" 'PRAGMA integrity_check' 2>&1 | tr '\n' ' ' | sed 's/ $//'; }
# journal_count FUNCTION [RESULT]: calls of the simulator's journal (with that result).
journal_count() {
    local lines
    lines=$(grep -a "^$1|" "$prog_dir/CardWR.journal" 2>/dev/null | tr -d '\r' || true)
    [[ -n ${2:-} ]] && lines=$(grep -- "|$2\$" <<<"$lines" || true)
    grep -c . <<<"$lines" || true
}
# mixed ARGS...: a mixed load against the program; its requests land in $work/requests.
mixed() {
    "$tools/mixed-load" --port "$prog_port" --dump "$work/requests" "$@"
}
# logcheck: whole entries in every log of the program folder; sets log_result and log_kinds.
logcheck() {
    local out status=0
    out=$("$tools/log-check" --requests "$work/requests" "$prog_dir"/*.LOG) || status=$?
    log_result=$(grep '^RESULT ' <<<"$out" || true)
    log_kinds=$(grep '^KIND ' <<<"$out" || true)
    grep '^PROBLEM ' <<<"$out" | head -n 5 >&2 || true
}
kind_count() { awk -v k="$1" '{ n = $2; sub(/^KIND [0-9]+ /, ""); if ($0 == k) print n }' <<<"$log_kinds" | head -n 1; }

# ---- 1. load ----------------------------------------------------------------------------------
scenario_load() {
    local t0 out result issue writes recs
    say "load: $requests mixed requests at 64 connections, records on"
    install load
    start || { check load "program starts" yes no FAIL; return; }
    t0=$(now_ms)
    out=$(mixed --requests "$requests" --duration 3000 --timeout-ms 60000)
    result=$(grep '^RESULT ' <<<"$out")
    grep '^KIND ' <<<"$out" >&2
    stop
    logcheck
    issue=$(field "$result" issue_answered)
    writes=$(journal_count W_Card)
    recs=$(($(records) - base_records))
    note load "requests sent (answerable / unreadable)" "$(field "$result" requests) ($(field "$result" answerable) / $(field "$result" unanswerable)) in $(((($(now_ms) - t0) + 500) / 1000)) s, $(field "$result" rps) req/s"
    expect load "answerable requests answered" "$(field "$result" answerable)" "$(field "$result" answered)"
    expect load "unreadable requests answered" 0 "$(field "$result" unanswerable_answered)"
    expect load "lost round trips (errors, timeouts)" 0 "$(field "$result" errors)"
    expect load "log: entries torn / requests cut" "0 / 0" "$(field "$log_result" torn) / $(field "$log_result" unknown_requests)"
    expect load "log: requests received" "$(field "$result" requests)" "$(field "$log_result" received)"
    note load "log: entries checked" "$(field "$log_result" entries)"
    expect load "W_Card calls = IssueCards answered" "$issue" "$writes"
    expect load "issue records = W_Card calls" "$writes" "$recs"
    expect load "PRAGMA integrity_check" ok "$(integrity)"
    expect load "exit status after SIGTERM" 0 "$stop_status"
}

# ---- 2. kill -9 in the middle of a load -------------------------------------------------------
scenario_kill() {
    local round t0 load_pid delay in_flight=0 integrity_ok=0 writes recs lost answered=0 result
    say "kill: $rounds rounds of kill -9 during a load of $kill_requests requests"
    install kill
    t0=$(now_ms)
    for ((round = 1; round <= rounds; round++)); do
        start || { check kill "program starts in round $round" yes no FAIL; return; }
        mixed --requests "$kill_requests" --duration 600 --timeout-ms 10000 >"$work/kill-$round.out" &
        load_pid=$!
        pids+=("$load_pid")
        # Somewhere in the middle: between 0.3 s and 1.5 s (quick) or 1 s and 4 s in.
        if ((quick)); then delay=$((300 + RANDOM % 1200)); else delay=$((1000 + RANDOM % 3000)); fi
        sleep "$(awk -v d="$delay" 'BEGIN { printf "%.3f", d / 1000 }')"
        exited "$load_pid" || in_flight=$((in_flight + 1))
        kill -KILL "$prog_pid"
        wait "$prog_pid" 2>/dev/null || true # the shell would report the kill
        forget "$prog_pid"
        wait "$load_pid" || true
        forget "$load_pid"
        result=$(grep '^RESULT ' "$work/kill-$round.out" || true)
        answered=$((answered + $(field "$result" answered)))
        [[ $(integrity) == ok ]] && integrity_ok=$((integrity_ok + 1))
    done
    # The program must come up again on what the kills left, and serve.
    start || { check kill "program starts after the kills" yes no FAIL; return; }
    mixed --requests 200 --mix new=2,copy=1,read=2,erase=2 --timeout-ms 60000 >"$work/kill-after.out"
    result=$(grep '^RESULT ' "$work/kill-after.out")
    stop
    logcheck
    writes=$(journal_count W_Card)
    recs=$(($(records) - base_records))
    lost=$((writes - recs))
    note kill "rounds (load still running at the kill)" "$rounds ($in_flight), $answered answers before the kills, $(((($(now_ms) - t0) + 500) / 1000)) s"
    expect kill "integrity_check ok after each kill" "$rounds" "$integrity_ok"
    expect kill "integrity_check at the end" ok "$(integrity)"
    expect kill "log: entries torn / requests cut" "0 / 0" "$(field "$log_result" torn) / $(field "$log_result" unknown_requests)"
    note kill "log: entries checked" "$(field "$log_result" entries)"
    # Cards are written one at a time; a card's records are awaited, and then it is answered,
    # while the next card is written, and at most one more card waits for that. A kill can so
    # catch at most three unanswered cards between the write and their records: the one being
    # written, the one whose records are awaited and the one waiting for its turn.
    local in_flight=$((rounds * 3))
    if ((lost >= 0 && lost <= in_flight)); then
        check kill "W_Card calls − issue records (≤ three per kill)" "0 to $in_flight" "$writes − $recs = $lost" ok
    else
        check kill "W_Card calls − issue records (≤ three per kill)" "0 to $in_flight" "$writes − $recs = $lost" FAIL
    fi
    expect kill "requests answered after restart" "200 of 200" "$(field "$result" answered) of $(field "$result" requests)"
    expect kill "exit status after SIGTERM" 0 "$stop_status"
}

# ---- 3. the encoder fails ---------------------------------------------------------------------
scenario_encoder() {
    local phase result sends codes n=12 issued=0 expected_writes
    say "encoder: Result=0, then CardPresent=0"
    install encoder
    start || { check encoder "program starts" yes no FAIL; return; }
    for phase in "Result=0" "CardPresent=0"; do
        printf '[Encoder]\r\n%s\r\n' "$phase" >"$prog_dir/VeltraQuillon.ini"
        mixed --requests "$n" --mix new=2,copy=1,read=2,erase=2 --timeout-ms 60000 >"$work/encoder.out"
        result=$(grep '^RESULT ' "$work/encoder.out")
        issued=$((issued + $(field "$result" issue)))
        expect encoder "$phase: answered, not 200" "$n, $n" "$(field "$result" answered), $(field "$result" failed)"
        # One of each kind by hand, to see the code itself.
        codes=""
        for sends in new-0 copy-0 read-0 erase-0; do
            codes+="$("$bin/doorlock-send" raw "$work/requests/$sends.xml" --port "$prog_port" --timeout 60 |
                sed -n 's/^ResultCode: //p' || true) "
        done
        issued=$((issued + 2))
        expect encoder "$phase: ResultCode of IssueCard new/copy, ReadCard, EraseCard" "500 500 500 500" "${codes% }"
    done
    stop
    expected_writes=$issued
    expect encoder "W_Card calls (all failed)" "$expected_writes, 0 succeeded" "$(journal_count W_Card), $(journal_count W_Card 1) succeeded"
    expect encoder "issue records with CardNo 0" "$issued of $issued" \
        "$(sqlite3 "$prog_dir/Client.db" "select count(*) from T_IssueCardRecord where CardNo='0'") of $(($(records) - base_records))"
    logcheck
    expect encoder "log: entries torn" 0 "$(field "$log_result" torn)"
    expect encoder "exit status after SIGTERM" 0 "$stop_status"
}

# ---- 4. the database file removed while running -----------------------------------------------
scenario_database() {
    local load_pid result after n m errors before added
    if ((quick)); then n=1500; m=40; else n=20000; m=400; fi
    say "database: Client.db removed during a load of $n requests, then put back"
    install database
    cp "$prog_dir/Client.db" "$work/Client.db.backup"
    start || { check database "program starts" yes no FAIL; return; }
    mixed --requests "$n" --duration 600 --timeout-ms 60000 >"$work/database.out" &
    load_pid=$!
    pids+=("$load_pid")
    sleep "$( ((quick)) && echo 0.3 || echo 1)"
    rm -f "$prog_dir/Client.db"
    wait "$load_pid" || true
    forget "$load_pid"
    result=$(grep '^RESULT ' "$work/database.out" || true)
    expect database "answerable requests answered while the file is gone" "$(field "$result" answerable)" "$(field "$result" answered)"
    expect database "lost round trips" 0 "$(field "$result" errors)"
    if exited "$prog_pid"; then
        check database "program alive after the load" yes no FAIL
    else
        check database "program alive after the load" yes yes ok
    fi
    # A copy of the file, as an operator restores a backup: a new file, not the one removed.
    cp "$work/Client.db.backup" "$prog_dir/Client.db"
    before=$(records)
    mixed --requests "$m" --mix new=4,copy=2 --timeout-ms 60000 >"$work/database-after.out"
    after=$(grep '^RESULT ' "$work/database-after.out")
    # What the store could not write while the file was gone waits in the outbox; it and the
    # new cards land in the restored file once the store's next replay finds it.
    if wait_outbox_empty; then check database "outbox replayed into the restored file" yes yes ok; else check database "outbox replayed into the restored file" yes "no, $(outbox_lines) left" FAIL; fi
    added=$(($(records) - before))
    stop
    logcheck
    errors=$(grep -E 'unable to open database file|readonly database|disk I/O error' <<<"$log_kinds" | sort -k2 -n -r | sed 's/^KIND //; s/|/\\|/g' | tr '\n' ';' | sed 's/;$//; s/;/; /g' || true)
    if ((added >= m)); then
        check database "records added to the restored file (the new cards, then the outbox's)" "≥ $m" "$added" ok
    else
        check database "records added to the restored file (the new cards, then the outbox's)" "≥ $m" "$added" FAIL
    fi
    expect database "answers after the file is back" "$m" "$(field "$after" answered)"
    if [[ -n $errors ]]; then
        check database "store errors logged (count text)" "yes" "$errors" ok
    else
        check database "store errors logged" "yes" "none" FAIL
    fi
    expect database "log: entries torn" 0 "$(field "$log_result" torn)"
    expect database "PRAGMA integrity_check (restored file)" ok "$(integrity)"
    expect database "exit status after SIGTERM" 0 "$stop_status"
}

# ---- 5. the disk runs full ---------------------------------------------------------------------
# The program folder on a tmpfs with little room beyond the program: the log fills it part way
# through an entry sooner or later. Every entry must be whole (an entry cut short is undone).
scenario_disk() {
    local n disk size result
    if ((quick)); then n=1500; else n=20000; fi
    if [[ $(id -u) -ne 0 ]]; then
        note disk "skipped" "needs root to mount a tmpfs"
        return
    fi
    say "disk: $n ReadCard and unreadable requests with the program folder on a nearly full tmpfs"
    install disk
    disk="$work/full-disk"
    mkdir -p "$disk"
    size=$(($(du -sk "$prog_dir" | cut -f1) + 256))
    if ! mount -t tmpfs -o "size=${size}k" tmpfs "$disk" 2>/dev/null; then
        note disk "skipped" "tmpfs could not be mounted here"
        return
    fi
    mounts+=("$disk")
    cp -a "$prog_dir/." "$disk/"
    prog_dir="$disk"
    start || { check disk "program starts" yes no FAIL; return; }
    mixed --requests "$n" --mix read=12,bad=4 --timeout-ms 60000 >"$work/disk.out" || true
    result=$(grep '^RESULT ' "$work/disk.out" || true)
    stop
    logcheck
    note disk "free space left on the tmpfs" "$(df -k --output=avail "$disk" | tail -n 1 | tr -d ' ') KiB"
    expect disk "answerable requests answered on a full disk" "$(field "$result" answerable)" "$(field "$result" answered)"
    expect disk "log: entries torn" 0 "$(field "$log_result" torn)"
    expect disk "exit status after SIGTERM" 0 "$stop_status"
}

# ---- 6. silent connections take every descriptor ---------------------------------------------
# More silent connections than the program may open descriptors: the listener must not spin on
# a failing accept, and a new caller must still be answered (the longest silent make room).
cpu_ticks() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    read -r -a stat <<<"$stat"
    echo $((stat[11] + stat[12])) # utime and stime
}
scenario_descriptors() {
    local limit=256 idle=600 hold_pid deadline ticks0 ticks1 cpu_ms result
    ((quick)) && idle=400
    say "descriptors: $idle silent connections, the program limited to $limit descriptors"
    install descriptors
    prog_nofile=$limit
    start || { prog_nofile=; check descriptors "program starts" yes no FAIL; return; }
    prog_nofile=
    "$tools/load-generator" --port "$prog_port" --idle "$idle" --idle-rate 2000 --hold 120 \
        --timeout-ms 5000 >"$work/descriptors-hold.out" 2>&1 &
    hold_pid=$!
    pids+=("$hold_pid")
    deadline=$((SECONDS + 60))
    until grep -q '^HOLDING' "$work/descriptors-hold.out" || ((SECONDS > deadline)); do sleep 0.1; done
    # What the program burns while the connections stand and callers keep coming.
    ticks0=$(cpu_ticks "$prog_pid")
    sleep 3
    ticks1=$(cpu_ticks "$prog_pid")
    cpu_ms=$(((ticks1 - ticks0) * 1000 / $(getconf CLK_TCK)))
    result=$("$tools/load-generator" --port "$prog_port" --type ReadCard --requests 1 \
        --duration 30 --timeout-ms 15000 --machine || true)
    kill -TERM "$hold_pid" 2>/dev/null || true
    wait "$hold_pid" || true
    forget "$hold_pid"
    stop
    note descriptors "silent connections (held / could not open)" "$(sed -n 's/^HOLDING //p' "$work/descriptors-hold.out")"
    expect descriptors "ReadCard answered while they stand" "1 of 1" "$(field "$result" answered) of 1"
    if ((cpu_ms < 300)); then
        check descriptors "program CPU time over 3 s while they stand" "< 300 ms" "$cpu_ms ms" ok
    else
        check descriptors "program CPU time over 3 s while they stand" "< 300 ms" "$cpu_ms ms" FAIL
    fi
    expect descriptors "exit status after SIGTERM" 0 "$stop_status"
}

# Shared by the two store scenarios: the outbox's lines now, waiting for it to empty, and the
# answered cards against the records they left.
outbox_lines() { grep -c . "$prog_dir/Outbox.dat" 2>/dev/null || true; }
wait_outbox_empty() {
    local deadline=$((SECONDS + 180))
    while [[ -s "$prog_dir/Outbox.dat" ]] && ((SECONDS < deadline)); do sleep 0.2; done
    [[ ! -s "$prog_dir/Outbox.dat" ]]
}
log_count() { cat "$prog_dir"/*.LOG | grep -a -c -- "$1" || true; }

# ---- 5. the database held by another program (SQLite BEGIN EXCLUSIVE) ---------------------
scenario_locked() {
    local n hold holder t0 deadline result kept writes recs
    if ((quick)); then n=40 hold=6; else n=400 hold=20; fi
    say "locked: Client.db held with BEGIN EXCLUSIVE for $hold s during $n requests"
    install locked
    start || { check locked "program starts" yes no FAIL; return; }
    # The holder waits for the program's own statements to end before it takes the lock.
    { echo '.timeout 30000'; echo 'BEGIN EXCLUSIVE;'; echo 'select count(*) from T_Room;'; sleep "$hold"; echo 'COMMIT;'; } |
        sqlite3 "$prog_dir/Client.db" >/dev/null 2>&1 &
    holder=$!
    pids+=("$holder")
    t0=$(now_ms)
    deadline=$((SECONDS + 60))
    while sqlite3 "$prog_dir/Client.db" 'select count(*) from T_Room' >/dev/null 2>&1; do
        if exited "$holder" || ((SECONDS > deadline)); then
            check locked "Client.db held by sqlite3" yes no FAIL
            stop
            return
        fi
        sleep 0.05
    done
    mixed --requests "$n" --mix new=4,copy=2,read=2,erase=2 --timeout-ms 60000 >"$work/locked.out"
    result=$(grep '^RESULT ' "$work/locked.out")
    kept=$(outbox_lines)
    note locked "requests sent while held" "$(field "$result" requests) in $(((($(now_ms) - t0) + 500) / 1000)) s, outbox $kept line(s) at the end of the load"
    expect locked "answerable requests answered" "$(field "$result" answerable)" "$(field "$result" answered)"
    expect locked "lost round trips (errors, timeouts)" 0 "$(field "$result" errors)"
    wait "$holder" || true
    forget "$holder"
    if wait_outbox_empty; then check locked "outbox replayed after the release" yes yes ok; else check locked "outbox replayed after the release" yes "no, $(outbox_lines) left" FAIL; fi
    stop
    writes=$(journal_count W_Card 1)
    recs=$(($(records) - base_records))
    expect locked "answered cards without a record" 0 "$((writes - recs > 0 ? writes - recs : 0))"
    expect locked "issue records = successful W_Card calls" "$writes" "$recs"
    expect locked "records stored twice (records beyond the cards)" 0 "$((recs - writes > 0 ? recs - writes : 0))"
    note locked "log: kept / replayed / store did not answer" "$(log_count ' kept in Outbox.dat') / $(log_count ' replayed') / $(log_count 'record store did not answer')"
    expect locked "PRAGMA integrity_check" ok "$(integrity)"
    expect locked "exit status after SIGTERM" 0 "$stop_status"
}

# ---- 6. the PostgreSQL server paused (SIGSTOP of the postmaster and its processes) ---------
scenario_paused() {
    local n conninfo host port db user pgpid t0 result writes recs psqlc
    if ((quick)); then n=30; else n=300; fi
    if ! ls /usr/lib/postgresql/*/bin/pg_ctl >/dev/null 2>&1 || ! command -v psql >/dev/null; then
        note paused "skipped" "PostgreSQL is not installed (scripts/deps.sh test)"
        return
    fi
    say "paused: the store's PostgreSQL server stopped with SIGSTOP during $n requests"
    pg_parent=$(mktemp -d "${TMPDIR:-/tmp}/doorlock-faults-pg.XXXXXX")
    chmod 755 "$pg_parent"
    "$root/scripts/pg-test-server.sh" start "$pg_parent/pg" >&2 || { check paused "PostgreSQL starts" yes no FAIL; return; }
    conninfo=$(cat "$pg_parent/pg/conninfo")
    host=$(field "$conninfo" host) port=$(field "$conninfo" port) db=$(field "$conninfo" dbname) user=$(field "$conninfo" user)
    psqlc=(psql -X -q -t -A -h "$host" -p "$port" -U "$user" -d "$db")
    "${psqlc[@]}" -f "$root/src/records/schema-postgresql.sql" >/dev/null
    install paused
    printf '[Database]\r\nDriver=QPSQL\r\nHost=%s\r\nPort=%s\r\nDatabase=%s\r\nUser=%s\r\n' \
        "$host" "$port" "$db" "$user" >>"$prog_dir/Option.ini"
    start || { check paused "program starts" yes no FAIL; return; }
    mixed --requests 12 --mix new=2,copy=1,read=1 --timeout-ms 60000 >/dev/null
    pgpid=$(head -n 1 "$pg_parent/pg/data/postmaster.pid")
    mapfile -t pg_stopped < <(echo "$pgpid"; pgrep -P "$pgpid")
    kill -STOP "${pg_stopped[@]}"
    t0=$(now_ms)
    mixed --requests "$n" --mix new=4,copy=2,read=2,erase=2 --timeout-ms 60000 >"$work/paused.out"
    result=$(grep '^RESULT ' "$work/paused.out")
    note paused "requests sent while paused" "$(field "$result" requests) in $(((($(now_ms) - t0) + 500) / 1000)) s, outbox $(outbox_lines) line(s) at the end of the load"
    expect paused "answerable requests answered while paused" "$(field "$result" answerable)" "$(field "$result" answered)"
    expect paused "lost round trips (errors, timeouts)" 0 "$(field "$result" errors)"
    kill -CONT "${pg_stopped[@]}"
    pg_stopped=()
    if wait_outbox_empty; then check paused "outbox replayed after the resume" yes yes ok; else check paused "outbox replayed after the resume" yes "no, $(outbox_lines) left" FAIL; fi
    stop
    writes=$(journal_count W_Card 1)
    recs=$("${psqlc[@]}" -c 'select count(*) from T_IssueCardRecord')
    expect paused "answered cards without a record" 0 "$((writes - recs > 0 ? writes - recs : 0))"
    expect paused "issue records = successful W_Card calls" "$writes" "$recs"
    expect paused "records stored twice (records beyond the cards)" 0 "$((recs - writes > 0 ? recs - writes : 0))"
    note paused "log: kept / replayed / store did not answer" "$(log_count ' kept in Outbox.dat') / $(log_count ' replayed') / $(log_count 'record store did not answer')"
    expect paused "exit status after SIGTERM" 0 "$stop_status"
    "$root/scripts/pg-test-server.sh" stop "$pg_parent/pg" >/dev/null 2>&1 || true
    rm -rf -- "$pg_parent"
    pg_parent=""
}

# Shared by the slow and refused scenarios: the logs as text (they are GBK) and waiting for them.
log_text() { cat "$prog_dir"/*.LOG 2>/dev/null | iconv -c -f GBK -t UTF-8 2>/dev/null || true; }
# log_text_count TEXT: lines of the logs that hold TEXT.
log_text_count() { log_text | grep -c -F -- "$1" || true; }
# wait_log_count TEXT N SECONDS: waits until N lines hold TEXT; 1 when they do not in time.
wait_log_count() {
    local deadline=$((SECONDS + $3))
    until (($(log_text_count "$1") >= $2)); do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
# slow_install NAME DELAY_MS: an installed copy whose encoder takes DELAY_MS for every call.
slow_install() {
    install "$1"
    printf '[Encoder]\r\nCardPresent=1\r\nDelayMs=%s\r\n' "$2" >"$prog_dir/VeltraQuillon.ini"
}
cancelled_text='取消：对方已断开连接，未调用发卡机'
finished_text='完成一次操作'

# ---- a slow encoder and callers who leave ----------------------------------------------------
# Every encoder call takes DelayMs. (a) Callers give up after a client timeout: a card may be
# written only for a caller still there when its turn comes, and at most the one card on the
# encoder when they leave goes unanswered. (b) A burst of IssueCards whose callers close at once
# after sending: almost none reach the encoder and the program is free again at once. (c) A
# short [Encoder] QueueSeconds: requests past it are answered "500" without the encoder.
scenario_slow() {
    local delay wait n burst limit most result writes ok cancelled late t0 burst_ms read sent left errors
    local sends=() kind args calls codes answered late_sends pid
    # Each size keeps a turn clear of each limit by half a second or more.
    if ((quick)); then
        delay=1000 wait=3500 n=8 burst=40
    else
        delay=3000 wait=10000 n=8 burst=200
    fi

    say "slow (a): $n IssueCards at once against DelayMs=$delay, callers leave after $wait ms"
    slow_install slow-callers "$delay"
    start || { check slow "program starts" yes no FAIL; return; }
    result=$("$tools/load-generator" --port "$prog_port" --type IssueCard --rooms "$n" \
        --concurrency "$n" --requests "$n" --timeout-ms "$wait" --duration 60 --machine)
    # The cancelled requests end once the card on the encoder is done.
    wait_log_count "$finished_text" "$n" $((30 + n * delay / 1000)) || true
    stop
    logcheck
    writes=$(journal_count W_Card)
    ok=$(field "$result" ok)
    cancelled=$(log_text_count "发卡$cancelled_text")
    late=$(log_text_count '等待发卡机超过')
    # A turn begins DelayMs after the one before, at the soonest: no more than this many begin
    # before the callers leave. Each later one found its caller gone.
    most=$(((wait + delay - 1) / delay))
    note slow "(a) callers: answered 200 / gave up" "$ok / $(field "$result" timeout) of $(field "$result" requests)"
    if ((writes <= most)); then
        check slow "(a) W_Card calls ≤ turns begun before the callers left (⌈$wait / $delay⌉)" "≤ $most" "$writes" ok
    else
        check slow "(a) W_Card calls ≤ turns begun before the callers left (⌈$wait / $delay⌉)" "≤ $most" "$writes" FAIL
    fi
    expect slow "(a) cancelled and logged = IssueCards not written" "$((n - writes))" "$cancelled"
    expect slow "(a) past QueueSeconds (20 s)" 0 "$late"
    if ((cancelled <= $(field "$result" timeout))); then
        check slow "(a) cancelled only for callers who gave up" "≤ $(field "$result" timeout)" "$cancelled" ok
    else
        check slow "(a) cancelled only for callers who gave up" "≤ $(field "$result" timeout)" "$cancelled" FAIL
    fi
    expect slow "(a) answers that reached their callers: all 200" "$(field "$result" answered)" "$ok"
    expect slow "(a) issue records = successful W_Card calls" "$(journal_count W_Card 1)" "$(($(records) - base_records))"
    # A caller that leaves while its card is being written is past the check: one such card at
    # most, the one on the encoder when the callers gave up.
    if (($(journal_count W_Card 1) - ok <= 1)); then
        check slow "(a) written cards without an answer (caller left during the write)" "≤ 1" "$(($(journal_count W_Card 1) - ok))" ok
    else
        check slow "(a) written cards without an answer (caller left during the write)" "≤ 1" "$(($(journal_count W_Card 1) - ok))" FAIL
    fi
    # Such a card is logged with its number, so that the desk can find it.
    expect slow "(a) written cards without an answer = logged as not delivered" \
        "$(($(journal_count W_Card 1) - ok))" "$(log_text_count '应答未送达')"
    expect slow "(a) log: entries torn" 0 "$(field "$log_result" torn)"
    expect slow "(a) exit status after SIGTERM" 0 "$stop_status"

    say "slow (b): $burst IssueCards sent and closed at once, then a ReadCard"
    slow_install slow-burst "$delay"
    start || { check slow "program starts" yes no FAIL; return; }
    # Ten at a time: callers that close at once do not wait for the program to accept them,
    # and more connects at once than the listen backlog (15) lose handshakes in the kernel.
    t0=$(now_ms)
    left=0 errors=0
    for ((sent = 0; sent < burst; sent += 10)); do
        result=$("$tools/load-generator" --port "$prog_port" --type IssueCard --rooms 16 \
            --concurrency 10 --requests $((burst - sent < 10 ? burst - sent : 10)) --leave \
            --timeout-ms 30000 --duration 60 --machine)
        left=$((left + $(field "$result" left))) errors=$((errors + $(field "$result" errors)))
    done
    burst_ms=$(($(now_ms) - t0))
    # At most the card in flight and the ReadCard's own call stand before its answer.
    read=$("$tools/load-generator" --port "$prog_port" --type ReadCard --requests 1 \
        --timeout-ms $((2 * delay + 5000)) --duration 60 --machine || true)
    t0=$(now_ms)
    wait_log_count "$finished_text" $((burst + 1)) 60 || true
    note slow "(b) burst sent and closed" "$left of $burst in $burst_ms ms; all $((burst + 1)) requests done $(awk -v ms="$(($(now_ms) - t0))" 'BEGIN { printf "%.1f", ms / 1000 }') s after the ReadCard's answer"
    stop
    logcheck
    writes=$(journal_count W_Card)
    cancelled=$(log_text_count "发卡$cancelled_text")
    expect slow "(b) requests of the burst sent whole, no error" "$burst, 0" "$left, $errors"
    expect slow "(b) requests received (logged)" "$((burst + 1))" "$(log_text_count '收到消息')"
    if ((writes <= 1)); then
        check slow "(b) W_Card calls for the burst (the one in flight at most)" "≤ 1" "$writes" ok
    else
        check slow "(b) W_Card calls for the burst (the one in flight at most)" "≤ 1" "$writes" FAIL
    fi
    expect slow "(b) cancelled and logged = burst − W_Card calls" "$((burst - writes))" "$cancelled"
    expect slow "(b) cards written for the burst = logged as not delivered" \
        "$(journal_count W_Card 1)" "$(log_text_count '应答未送达')"
    expect slow "(b) ReadCard right after: answered 200 within 2 × DelayMs + 5 s" "1 of 1" "$(field "$read" ok) of 1"
    note slow "(b) ReadCard right after: round trip" "$(($(field "$read" max_us) / 1000)) ms"
    expect slow "(b) issue records = W_Card calls" "$writes" "$(($(records) - base_records))"
    expect slow "(b) log: entries torn" 0 "$(field "$log_result" torn)"
    expect slow "(b) exit status after SIGTERM" 0 "$stop_status"

    # The three sent behind the IssueCards reach the encoder only if it is free before their
    # limit ends: DelayMs well beyond QueueSeconds leaves them a second to be sent.
    if ((quick)); then limit=2; else limit=5; fi
    delay=3000
    most=$((limit * 1000 / delay + 1))
    n=$((most + 3))
    say "slow (c): QueueSeconds=$limit, DelayMs=$delay, $n IssueCards and a request of each kind behind them"
    slow_install slow-queue "$delay"
    printf '[Encoder]\r\nQueueSeconds=%s\r\n' "$limit" >>"$prog_dir/Option.ini"
    start || { check slow "program starts" yes no FAIL; return; }
    "$tools/load-generator" --port "$prog_port" --type IssueCard --rooms "$n" --concurrency "$n" \
        --requests "$n" --timeout-ms 120000 --duration 60 --machine >"$work/slow-queue.out" &
    sends+=($!)
    pids+=($!)
    # These queue behind the IssueCards, so they wait past the limit too.
    wait_log_count '收到消息' "$n" 60 || true
    for kind in issue read erase; do
        args=("$kind")
        [[ $kind == issue ]] && args+=(--building 01 --floor 08 --room 0899 --guest Late
            --checkin "2030-03-05 14:00" --checkout "2030-03-07 12:00")
        "$bin/doorlock-send" "${args[@]}" --port "$prog_port" --timeout 120 >"$work/slow-$kind.out" 2>&1 &
        sends+=($!)
        pids+=($!)
    done
    for pid in "${sends[@]}"; do
        wait "$pid" || true
        forget "$pid"
    done
    stop
    logcheck
    result=$(grep '^RESULT ' "$work/slow-queue.out" || true)
    writes=$(journal_count W_Card)
    calls=$((writes + $(journal_count R_Card) + $(journal_count L_Card)))
    late=$(log_text_count "等待发卡机超过${limit}秒，未调用发卡机")
    codes="" answered=0 late_sends=0
    for kind in issue read erase; do
        grep -q '^ResultCode: ' "$work/slow-$kind.out" && answered=$((answered + 1))
        grep -q '^ResultCode: 500$' "$work/slow-$kind.out" && late_sends=$((late_sends + 1))
        codes+="$(sed -n 's/^ResultCode: //p' "$work/slow-$kind.out") $(sed -n 's/^ResultMessage: //p' "$work/slow-$kind.out"), "
    done
    note slow "(c) IssueCards answered 200 / 500" "$(field "$result" ok) / $(field "$result" failed) of $n"
    if ((calls <= most)); then
        check slow "(c) encoder calls ≤ turns begun within $limit s" "≤ $most" "$calls" ok
    else
        check slow "(c) encoder calls ≤ turns begun within $limit s" "≤ $most" "$calls" FAIL
    fi
    expect slow "(c) every request answered" "$((n + 3)), 0 errors" \
        "$(($(field "$result" answered) + answered)), $(field "$result" errors) errors"
    expect slow "(c) answered 500 = logged past the limit = requests − encoder calls" \
        "$((n + 3 - calls)) = $((n + 3 - calls))" "$(($(field "$result" failed) + late_sends)) = $late"
    expect slow "(c) IssueCard, ReadCard, EraseCard behind them" '500 "发卡失败", 500 "读卡失败", 500 "注销卡失败 "' "${codes%, }"
    expect slow "(c) answered 200 = successful W_Card = issue records" "$writes = $writes = $writes" \
        "$(field "$result" ok) = $(journal_count W_Card 1) = $(($(records) - base_records))"
    expect slow "(c) log: entries torn" 0 "$(field "$log_result" torn)"
    expect slow "(c) exit status after SIGTERM" 0 "$stop_status"
}

# ---- callers the allow-list refuses -----------------------------------------------------------
# [Service] AllowedHosts names one address and a range of 127.0.0.0/8 (all loopback on Linux, so
# a caller can connect from any of them). IssueCards from addresses outside it must be closed
# unanswered and unread, write no card and grow the log by one line per address and minute;
# callers on the list are served.
scenario_refused() {
    local n t0 elapsed result outside before grown added lines refusals bound want source served=""
    if ((quick)); then n=300; else n=20000; fi
    say "refused: $n IssueCards from 127.0.0.1, AllowedHosts=127.0.0.2, 127.0.1.0/24"
    install refused
    printf '[Service]\r\nAllowedHosts=127.0.0.2, 127.0.1.0/24\r\n' >>"$prog_dir/Option.ini"
    start || { check refused "program starts" yes no FAIL; return; }
    before=$(cat "$prog_dir"/*.LOG | wc -c)
    t0=$(now_ms)
    result=$("$tools/load-generator" --port "$prog_port" --type IssueCard --rooms 16 \
        --concurrency 8 --requests "$n" --timeout-ms 10000 --duration 600 --machine)
    elapsed=$(($(now_ms) - t0))
    grown=$(($(cat "$prog_dir"/*.LOG | wc -c) - before))
    added=$(cat "$prog_dir"/*.LOG | tail -c +$((before + 1)) | iconv -c -f GBK -t UTF-8 2>/dev/null || true)
    lines=$(grep -c . <<<"$added" || true)
    refusals=$(grep -c -F '拒绝连接：地址 127.0.0.1 不在 [Service] AllowedHosts 中' <<<"$added" || true)
    # Just outside the range: refused too, and logged under its own address.
    outside=$("$tools/load-generator" --port "$prog_port" --source 127.0.2.1 --type IssueCard \
        --concurrency 4 --requests 20 --timeout-ms 10000 --duration 60 --machine)
    for source in 127.0.0.2 127.0.1.7 127.0.1.254; do
        served+="$(field "$("$tools/load-generator" --port "$prog_port" --source "$source" \
            --type ReadCard --requests 2 --timeout-ms 30000 --duration 60 --machine)" ok) "
    done
    stop
    logcheck
    bound=$((1 + elapsed / 60000))
    want=1
    ((bound == 1)) || want="1 to $bound"
    note refused "IssueCards from 127.0.0.1" "$(field "$result" requests) in $(((elapsed + 500) / 1000)) s"
    expect refused "127.0.0.1: answered / closed without an answer / timeouts" "0 / $n / 0" \
        "$(field "$result" answered) / $(field "$result" no_answer) / $(field "$result" timeout)"
    if ((refusals >= 1 && refusals <= bound && lines == refusals)); then
        check refused "log lines added meanwhile (a refusal of 127.0.0.1 once a minute)" "$want, all refusals" "$lines, $refusals refusal(s), $grown bytes" ok
    else
        check refused "log lines added meanwhile (a refusal of 127.0.0.1 once a minute)" "$want, all refusals" "$lines, $refusals refusal(s), $grown bytes" FAIL
    fi
    expect refused "127.0.2.1 (outside the range): answered / refusals logged" "0 / 1" \
        "$(field "$outside" answered) / $(log_text_count '拒绝连接：地址 127.0.2.1 不在')"
    expect refused "ReadCards served from 127.0.0.2, 127.0.1.7, 127.0.1.254 (2 each)" "2 2 2" "${served% }"
    expect refused "refused requests in the log (received / IssueCard text)" "6 / 0" \
        "$(log_text_count '收到消息') / $(log_text_count 'IssueCard')"
    expect refused "W_Card calls / issue records" "0 / 0" "$(journal_count W_Card) / $(($(records) - base_records))"
    expect refused "log: entries torn" 0 "$(field "$log_result" torn)"
    expect refused "exit status after SIGTERM" 0 "$stop_status"
}

started=$(now_ms)
for scenario in "${scenarios[@]}"; do
    "scenario_$scenario"
done

echo
echo "Machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores; $(date '+%Y-%m-%d %H:%M %Z')"
echo "Command: bench/fault-checks.sh$( ((quick)) && echo ' --quick') ${scenarios[*]} (build $(basename "$build"), $requests load requests, $rounds kill rounds of $kill_requests)"
echo "Time: $(((($(now_ms) - started) + 500) / 1000)) s"
echo
echo "| Scenario | Check | Expected | Measured | |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
if ((failures)); then
    echo "$failures check(s) FAILED"
    exit 1
fi
echo "all checks passed"
