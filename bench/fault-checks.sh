#!/usr/bin/env bash
# Long fault and load runs of the door-lock interface, measured: a mixed load with records on,
# and kill -9 in the middle of a load, at sizes the test suite cannot afford; and the program
# folder's disk running full, which needs root to mount a small tmpfs. Each scenario prints a
# table and the script exits 1 when a check fails. The pass/fail scenarios run in the test
# suite against the real program (tests/e2e/tst_programstress.cpp, tst_programfaults.cpp),
# the load and kill scenarios there at small sizes; the disk one stays here, as the tests do
# not run as root.
# Builds nothing: run it after scripts/test.sh or scripts/build.sh --bench.
#   bench/fault-checks.sh [--quick] [--build-dir DIR] [--keep] [load|kill|disk ...]
#   --quick        small sizes, to try the script out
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
    load | kill | disk) scenarios+=("$1") ;;
    *)
        sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
    esac
    shift
done
((${#scenarios[@]})) || scenarios=(load kill disk)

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
for file in "$bin/VeltraKandorDoorlock" "$bin/Client.db" "$tools/mixed-load" "$tools/log-check" \
    "$tools/load-generator"; do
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
cleanup() {
    kill_started
    for mount in "${mounts[@]}"; do
        umount "$mount" 2>/dev/null || true
    done
    if ((keep)); then
        echo "working folder kept: $work" >&2
    else
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT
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

# start: runs the installed copy and waits for its listener; returns 1 when it does not come up.
start() {
    launch_program
    if ! wait_for_line "$prog_dir/stdout.txt" "Listening for door requests on port $prog_port" 120 "$prog_pid"; then
        abandon_program
        return 1
    fi
}

# stop: SIGTERM and the exit status (SIGKILL and 137 after 60 s).
stop() {
    end_program 60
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
# logcheck: whole entries in every log of the program folder; sets log_result.
logcheck() {
    local out
    out=$("$tools/log-check" --requests "$work/requests" "$prog_dir"/*.LOG) || true
    log_result=$(grep '^RESULT ' <<<"$out" || true)
    grep '^PROBLEM ' <<<"$out" | head -n 5 >&2 || true
}

# ---- load ------------------------------------------------------------------------------------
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

# ---- kill -9 in the middle of a load ----------------------------------------------------------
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

# ---- the disk runs full (root only) ------------------------------------------------------------
# It stays here: mounting the tmpfs needs root, and the test suite runs as an ordinary user.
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
