#!/usr/bin/env bash
# Measures the door-lock interface beside the reference server (the least a server can do for
# the protocol) in one run, and prints one markdown table. Builds nothing: run it after
# scripts/test.sh or scripts/build.sh --bench has built build/.
#   bench/run.sh            the full run (about three minutes)
#   bench/run.sh --quick    short runs and fewer connections, to try the script out
#   bench/run.sh --readcard the ReadCard round trips beside the reference servers only (1.5
#                           minutes), for repeating them in a busy hour
#   bench/run.sh --bridge   the program with CardWR.dll beside it, served by cardwr-bridge.exe
#                           under Wine (the simulator's DLL): start-up to the first answered
#                           card and the card overhead only (combines with --quick)
# Settings (environment): BENCH_BUILD_DIR (build/), BENCH_SECONDS (5, per round-trip run),
# BENCH_REQUESTS (200000, per run), BENCH_IDLE (10000), BENCH_IDLE_RATE (1000 connects/s),
# BENCH_CARD_CLIENTS (4), BENCH_CARDS_PER_CLIENT (20), BENCH_DELAY_MS (200),
# BENCH_COMMIT_PAIRS (100), BENCH_KEEP=1 keeps the working folder, BENCH_WINE_PREFIX (--bridge:
# a prefix of its own, made in the working folder first). All on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

# The listen backlog the program asks for (its listener's ListenBacklog).
program_backlog=15
seconds=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-3}
max_requests=${BENCH_REQUESTS:-200000}
idle=${BENCH_IDLE:-10000}
idle_rate=${BENCH_IDLE_RATE:-1000}
held_silent=${BENCH_HELD_SILENT:-3000}
held_slow=${BENCH_HELD_SLOW:-300}
card_clients=${BENCH_CARD_CLIENTS:-4}
cards_per_client=${BENCH_CARDS_PER_CLIENT:-20}
delay_ms=${BENCH_DELAY_MS:-200}
commit_pairs=${BENCH_COMMIT_PAIRS:-100}
quick=0
bridge=0
readcard_only=0
use_bridge=0 # whether install_program puts CardWR.dll beside the program
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        --bridge) bridge=1 ;;
        --readcard) readcard_only=1 ;;
        *)
            sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
            exit 2
            ;;
    esac
done
if ((quick)); then
    seconds=1
    rounds=1
    idle=1000
    cards_per_client=3
    commit_pairs=20
fi

build=${BENCH_BUILD_DIR:-$root/build}
bin="$build/bin"
tools="$build/bench"
loadgen="$tools/load-generator"
for tool in reference-server load-generator sqlite-commit-cost; do
    if [[ ! -x "$tools/$tool" ]]; then
        echo "$tools/$tool is missing: build first (scripts/test.sh or scripts/build.sh --bench)" >&2
        exit 1
    fi
done
program_present=0
[[ -x "$bin/VeltraKandorDoorlock" ]] && program_present=1
cardwr_dll="$build/cardwr-dll/CardWR.dll"
if ((bridge)); then
    for file in "$bin/VeltraKandorDoorlock" "$bin/cardwr-bridge.exe" "$cardwr_dll"; do
        if [[ ! -f "$file" ]]; then
            echo "$file is missing: --bridge needs a build with the Windows encoder pieces" \
                "(scripts/test.sh, or scripts/deps.sh test and scripts/build.sh --bench)" >&2
            exit 1
        fi
    done
    # The Wine loader of the bridge's architecture, as the tests use it.
    wine=wine
    if grep -q '^DOORLOCK_WINDOWS_ENCODER_ARCH:STRING=x86_64$' "$build/CMakeCache.txt"; then
        wine=$(sed -n 's/^DOORLOCK_WINE64:FILEPATH=//p' "$build/CMakeCache.txt")
    fi
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Thousands of held connections need descriptors on both ends; the program inherits this.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fd_limit=$(ulimit -n)
if [[ "$fd_limit" != unlimited && $((idle + 256)) -gt $fd_limit ]]; then
    echo "note: descriptor limit $fd_limit; holding $((fd_limit - 256)) idle connections instead of $idle" >&2
    idle=$((fd_limit - 256))
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/doorlock-bench.XXXXXX")
pids=()
cleanup() {
    kill_started
    # The prefix's Wine server ends a few seconds after the last bridge.
    if [[ -n "${wine_prefix:-}" ]]; then
        WINEPREFIX=$wine_prefix "$root/scripts/wine-prefix.sh" --wait || true
    fi
    if [[ "${BENCH_KEEP:-0}" == 1 ]]; then
        echo "working folder kept: $work" >&2
    else
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
rows=()
# Markdown row: cells separated by " | ".
add_row() {
    local line="|" cell
    for cell in "$@"; do line+=" $cell |"; done
    rows+=("$line")
}
notes=()

# ---- the reference servers --------------------------------------------------------------------
# start_server NAME [ARGS...]: the reference server, run in $work/NAME with these arguments;
# sets server_pid and server_port.
start_server() {
    local dir="$work/$1"
    shift
    mkdir -p "$dir"
    (cd "$dir" && exec "$tools/reference-server" 0 "$@") >"$dir/out.txt" 2>"$dir/err.txt" &
    server_pid=$!
    pids+=("$server_pid")
    if ! wait_for_line "$dir/out.txt" '^listening on port' 10 "$server_pid"; then
        echo "the reference server ($dir) did not start:" >&2
        cat "$dir/err.txt" >&2
        exit 1
    fi
    server_port=$(head -n 1 "$dir/out.txt" | awk '{ print $NF }')
}

stop_server() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" || true
}

start_reference() {
    start_server reference
    ref_pid=$server_pid ref_port=$server_port
}

# The card reference: the reference server doing what a ReadCard must besides the protocol, on
# the program's encoder library with the program's encoder settings, in a folder of its own.
# start_card_reference NAME [ARGS...]: sets server_pid and server_port.
start_card_reference() {
    local name=$1 dir="$work/$1"
    shift
    mkdir -p "$dir"
    cp -a "$bin/libCardWR.so" "$dir/"
    printf '[Encoder]\r\nCardPresent=1\r\nDelayMs=0\r\n' >"$dir/VeltraQuillon.ini"
    printf '0801+1+2030-03-07 12:00:00\r\n' >"$dir/EncoderCard.txt"
    start_server "$name" --card ./libCardWR.so reference.LOG "$@"
}

# ---- the program ------------------------------------------------------------------------------
# install_program NAME USE_NATIVE_DB SAVE_RECORD DELAY_MS: a copy of build/bin with its settings.
install_program() {
    local dir="$work/$1"
    prog_port=$("$loadgen" --free-port)
    install_copy "$dir" "$prog_port" "$2" "$3" "$4"
    if ((use_bridge)); then
        # CardWR.dll beside the program: the same simulator, through the bridge under Wine.
        cp "$cardwr_dll" "$dir/"
        printf '[Encoder]\r\nWinePrefix=%s\r\n' "$wine_prefix" >>"$dir/Option.ini"
    fi
    prog_dir=$dir
}

# start_program: starts the installed copy from its own folder (where the encoder simulator
# keeps its files); sets prog_pid and the start-up figures, or returns 1.
start_program() {
    local t0 ready
    t0=$(now_ns)
    launch_program
    # Through the bridge the first answer waits for Wine to start (at most StartTimeoutSeconds).
    if ! ready=$("$loadgen" --port "$prog_port" --probe --timeout-ms $((bridge ? 90000 : 30000))) ||
        ! wait_for_line "$prog_dir/stdout.txt" "Listening for door requests on port $prog_port" 10 "$prog_pid"; then
        abandon_program
        return 1
    fi
    startup_connect_ms=$(ms_between "$t0" "$(field "$ready" connect_ns)")
    startup_answer_ms=$(ms_between "$t0" "$(field "$ready" answer_ns)")
}

# stop_program: SIGTERM, then the time until the process has ended (SIGKILL after 20 s).
stop_program() {
    end_program 20
    if ((stop_killed)); then
        notes+=("The program did not end within 20 s of SIGTERM and was killed.")
    fi
    shutdown_ms=$(calc "$stop_ns / 1e6")
    shutdown_status=$stop_status
    if grep -a -q 'Terminate Thread Timeout' "$prog_dir"/stdout.txt "$prog_dir"/stderr.txt "$prog_dir"/*.LOG 2>/dev/null; then
        shutdown_timeout_error=yes
    else
        shutdown_timeout_error=no
    fi
}

# ---- measurements -----------------------------------------------------------------------------
# rate_cell RESULT: a RESULT line's requests per second and latencies for a table cell, with
# its failures when there were any.
rate_cell() {
    local cell errors failed
    cell="$(field "$1" rps) req/s, p50 $(calc "$(field "$1" p50_us)/1000" %.2f) ms, p99 $(calc "$(field "$1" p99_us)/1000" %.2f) ms"
    errors=$(field "$1" errors) failed=$(field "$1" failed)
    ((errors + failed > 0)) && cell+=", $errors errors, $failed not 200"
    echo "$cell"
}

# median_line LINE...: the RESULT line with the median rate (of an even count, the lower middle).
median_line() {
    local line
    for line in "$@"; do printf '%s\t%s\n' "$(field "$line" rps)" "$line"; done |
        sort -g | sed -n "$((($# + 1) / 2))p" | cut -f 2-
}

# median_ratio NUMERATORS DENOMINATORS: the names of two arrays of RESULT lines, a line per
# round; the median of the rounds' ratios of their rates.
median_ratio() {
    local -n numerators=$1 denominators=$2
    local r
    for r in "${!numerators[@]}"; do
        calc "$(field "${numerators[r]}" rps)/$(field "${denominators[r]}" rps)" '%.4f\n'
    done | sort -g | sed -n "$(((${#numerators[@]} + 1) / 2))p" | xargs printf %.2f
}

# readcard PORT CONCURRENCY LABEL: prints the RESULT line of a bounded ReadCard run.
readcard() {
    local out
    out=$("$loadgen" --port "$1" --type ReadCard --concurrency "$2" --requests "$max_requests" \
        --duration "$seconds" --label "$3" --machine)
    result_line "$out"
}

# What idle_scenario sets for its prefix.
ref_rss_added='' ref_idle_result=''
prog_rss_added='' prog_rss_before='' prog_idle_result='' prog_idle_accepted='' prog_idle_opened=''

# idle_scenario PID PORT PREFIX: holds the idle connections, measures memory and ReadCard
# latency while they are held; leaves them held (holder_pid) for the caller to end.
idle_scenario() {
    local pid=$1 port=$2 prefix=$3 before held after base deadline out
    before=$(rss_kb "$pid")
    base=$(fd_count "$pid")
    # Paced: the program's listen backlog is 15, and the kernel silently drops the handshakes
    # of a burst that overflows it; those connections would never reach the server.
    "$loadgen" --port "$port" --idle "$idle" --idle-rate "$idle_rate" --hold 900 \
        --timeout-ms 30000 >"$work/$prefix-holder.out" 2>&1 &
    holder_pid=$!
    pids+=("$holder_pid")
    if ! wait_for_line "$work/$prefix-holder.out" '^HOLDING' 300 "$holder_pid"; then
        echo "the idle connections could not be opened:" >&2
        cat "$work/$prefix-holder.out" >&2
        return 1
    fi
    # Connected is not yet accepted: wait until the server holds them all.
    deadline=$((SECONDS + 60))
    while (($(fd_count "$pid") < base + idle && SECONDS < deadline)); do sleep 0.05; done
    eval "${prefix}_idle_accepted=$(($(fd_count "$pid") - base))"
    eval "${prefix}_idle_opened=$(awk '/^HOLDING/ { print $2 }' "$work/$prefix-holder.out")"
    held=$(rss_kb "$pid")
    out=$("$loadgen" --port "$port" --type ReadCard --concurrency 1 --requests "$max_requests" \
        --duration "$seconds" --label "$prefix-idle" --machine)
    after=$(rss_kb "$pid")
    eval "${prefix}_idle_result='$(result_line "$out")'"
    eval "${prefix}_rss_before=$before"
    eval "${prefix}_rss_added=$(((held > after ? held : after) - before))"
}

# held_scenario PID PORT PREFIX: holds silent connections and slow senders (a byte every 200 ms)
# and sets PREFIX_held_result to ReadCard round trips, one at a time, made meanwhile.
held_scenario() {
    local pid=$1 port=$2 prefix=$3 base deadline out
    base=$(fd_count "$pid")
    "$loadgen" --port "$port" --idle $((held_silent + held_slow)) --trickle "$held_slow" \
        --idle-rate "$idle_rate" --hold 900 --timeout-ms 30000 >"$work/$prefix-held.out" 2>&1 &
    holder_pid=$!
    pids+=("$holder_pid")
    if ! wait_for_line "$work/$prefix-held.out" '^HOLDING' 300 "$holder_pid"; then
        echo "the held connections could not be opened:" >&2
        cat "$work/$prefix-held.out" >&2
        release_holder
        return 1
    fi
    deadline=$((SECONDS + 60))
    while (($(fd_count "$pid") < base + held_silent + held_slow && SECONDS < deadline)); do
        sleep 0.05
    done
    out=$("$loadgen" --port "$port" --type ReadCard --concurrency 1 --requests "$max_requests" \
        --duration "$seconds" --label "$prefix-held" --machine)
    eval "${prefix}_held_result='$(result_line "$out")'"
    release_holder
}

held_cell() {
    echo "p50 $(calc "$(field "$1" p50_us)/1000" %.2f) ms, p99 $(calc "$(field "$1" p99_us)/1000" %.2f) ms"
}

release_holder() {
    kill -TERM "$holder_pid" 2>/dev/null || true
    wait "$holder_pid" || true
}

# ================================================================================================
# The round trips, the idle connections and the shutdown, beside the reference server.
server_scenarios() {
    say "round-trip runs of ${seconds} s (at most $max_requests requests)"
    start_reference
    say "reference server on port $ref_port"
    start_card_reference card-reference
    card_ref_pid=$server_pid card_ref_port=$server_port
    say "card reference on port $card_ref_port"
    # The same listening and logging as the program: with 64 callers a backlog of 15 overflows
    # whenever no thread accepts for a few milliseconds, and each handshake the kernel drops
    # costs its caller a second, on any server; and the program logs "Data=" before the card
    # call too, seven entries.
    start_card_reference card-reference-alike --backlog "$program_backlog" --data-before
    alike_pid=$server_pid alike_port=$server_port
    say "card reference with a backlog of $program_backlog and seven entries on port $alike_port"

    program_running=0
    if ((program_present)); then
        install_program readcard 0 0 0
        say "starting the program on port $prog_port"
        if start_program; then
            program_running=1
            add_row "Start-up" "first connection accepted / first answer" "—" \
                "${startup_connect_ms} ms / ${startup_answer_ms} ms" "" ""
        else
            notes+=("The program did not start; its scenarios are left out (see the output above).")
        fi
    else
        notes+=("No program in $bin yet: only the reference server was measured.")
    fi

    # 1. ReadCard round trips at 1, 8 and 64 connections, the servers in turn. The card
    # references and the program take turns for a few rounds: this machine's speed drifts by a
    # third within minutes, so only runs seconds apart compare; each ratio to a card reference
    # is the median of the rounds' ratios, each cell the round with the median rate.
    card_rows=()
    for c in 1 8 64; do
        say "ReadCard, $c connection(s): reference server"
        ref=$(readcard "$ref_port" "$c" "reference-c$c")
        local card_runs=() alike_runs=() prog_runs=() r
        for ((r = 1; r <= rounds; r++)); do
            say "ReadCard, $c connection(s), round $r of $rounds: card reference"
            card_runs+=("$(readcard "$card_ref_port" "$c" "card-reference-c$c-r$r")")
            say "ReadCard, $c connection(s), round $r of $rounds: card reference, backlog $program_backlog, seven entries"
            alike_runs+=("$(readcard "$alike_port" "$c" "card-reference-alike-c$c-r$r")")
            if ((program_running)); then
                say "ReadCard, $c connection(s), round $r of $rounds: program"
                prog_runs+=("$(readcard "$prog_port" "$c" "program-c$c-r$r")")
            fi
        done
        card_ref=$(median_line "${card_runs[@]}")
        alike=$(median_line "${alike_runs[@]}")
        ref_cell="$(rate_cell "$ref")"
        if ((program_running)); then
            prog=$(median_line "${prog_runs[@]}")
            prog_cell="$(rate_cell "$prog")"
            ratio=$(calc "$(field "$prog" rps)/$(field "$ref" rps)" %.2f)
            card_ratio=$(median_ratio prog_runs card_runs)
            alike_ratio=$(median_ratio prog_runs alike_runs)
        else
            prog_cell="—"
            ratio="—"
            card_ratio="—"
            alike_ratio="—"
        fi
        goal=""
        [[ $c == 64 ]] && goal="ratio ≥ 0.7"
        add_row "ReadCard, $c connection(s)" "requests/s, latency" "$ref_cell" "$prog_cell" "$ratio" "$goal"
        card_cell="card reference: $(rate_cell "$card_ref")"
        card_goal="ratio ≥ 0.8"
        [[ $c == 1 ]] && card_goal="ratio ≥ 0.7"
        card_rows+=("ReadCard, $c connection(s), beside the card reference|requests/s, latency|$card_cell|$prog_cell|$card_ratio|$card_goal")
        alike_cell="card reference, backlog $program_backlog, seven entries: $(rate_cell "$alike")"
        card_rows+=("ReadCard, $c connection(s), beside the card reference listening and logging like the program|requests/s, latency|$alike_cell|$prog_cell|$alike_ratio|")
    done
    # Held connections must not slow a caller: silent ones and slow senders, beside the card
    # reference holding as many.
    local held_label="ReadCard one at a time while $held_silent silent connections and $held_slow slow senders are held"
    card_ref_held_result='' prog_held_result=''
    say "held connections on the card reference"
    held_scenario "$card_ref_pid" "$card_ref_port" card_ref || true
    if ((program_running)); then
        say "held connections on the program"
        held_scenario "$prog_pid" "$prog_port" prog || true
    fi
    local held_ref_cell="—" held_prog_cell="—" held_added=""
    [[ -n $card_ref_held_result ]] && held_ref_cell="card reference: $(held_cell "$card_ref_held_result")"
    if [[ -n $prog_held_result ]]; then
        held_prog_cell=$(held_cell "$prog_held_result")
        [[ -n $card_ref_held_result ]] &&
            held_added="p99 +$(calc "($(field "$prog_held_result" p99_us)-$(field "$card_ref_held_result" p99_us))/1000" %.2f) ms"
    fi
    card_rows+=("Held connections|$held_label|$held_ref_cell|$held_prog_cell|$held_added|≤ 1 ms added")
    stop_server "$card_ref_pid"
    stop_server "$alike_pid"
    local row
    for row in "${card_rows[@]}"; do
        IFS='|' read -r -a cells <<<"$row"
        add_row "${cells[@]}"
    done
    if ((readcard_only)); then
        stop_server "$ref_pid"
        ((program_running)) && stop_program
        return
    fi

    # 2. Idle connections: memory and ReadCard latency while they are held, then the shutdown.
    say "idle connections: $idle held on the reference server"
    if idle_scenario "$ref_pid" "$ref_port" ref; then
        release_holder
        ref_idle_cell="RSS +$(calc "$ref_rss_added/1024" %.1f) MB, p99 $(calc "$(field "$ref_idle_result" p99_us)/1000" %.2f) ms"
    else
        ref_idle_cell="could not be opened"
    fi
    stop_server "$ref_pid"

    prog_idle_cell="—"
    if ((program_running)); then
        say "idle connections: $idle held on the program"
        if idle_scenario "$prog_pid" "$prog_port" prog; then
            prog_idle_cell="RSS +$(calc "$prog_rss_added/1024" %.1f) MB (from $(calc "$prog_rss_before/1024" %.1f) MB), p99 $(calc "$(field "$prog_idle_result" p99_us)/1000" %.2f) ms, $prog_idle_accepted accepted"
            say "SIGTERM to the program while they are held"
            stop_program
            release_holder
            closed=$(awk '/^RELEASED/ { sub("closed_by_server=", "", $3); print $3 }' "$work/prog-holder.out")
            add_row "Idle connections" "$idle held: memory added, ReadCard p99" "$ref_idle_cell" "$prog_idle_cell" "" "< 64 MB, p99 < 5 ms"
            add_row "Shutdown" "SIGTERM to exit, with the idle connections held" "—" \
                "$shutdown_ms ms, exit status $shutdown_status, timeout error: $shutdown_timeout_error, ${closed:-?} of $prog_idle_opened closed" "" "≤ 5000 ms, status 0, no timeout error"
        else
            add_row "Idle connections" "$idle held: memory added, ReadCard p99" "$ref_idle_cell" "could not be opened" "" "< 64 MB, p99 < 5 ms"
            stop_program
        fi
        program_running=0
    else
        add_row "Idle connections" "$idle held: memory added, ReadCard p99" "$ref_idle_cell" "—" "" "< 64 MB, p99 < 5 ms"
    fi
}

# Start-up through the bridge: Wine starts cold (its server for the prefix has ended), as on a
# desk switched on in the morning, and the first answer is the first ReadCard the DLL served.
bridge_startup_scenario() {
    wine_prefix=${BENCH_WINE_PREFIX:-$work/wine}
    say "Wine prefix $wine_prefix ($wine)"
    WINE=$wine WINEPREFIX=$wine_prefix "$root/scripts/wine-prefix.sh"
    WINEPREFIX=$wine_prefix "$root/scripts/wine-prefix.sh" --wait
    use_bridge=1
    install_program startup 0 0 0
    say "starting the program with CardWR.dll on port $prog_port"
    if start_program; then
        local first
        first=$(head -n 1 "$prog_dir/CardWR.journal" 2>/dev/null | tr -d '\r' | sed 's/|/\\|/g')
        stop_program
        add_row "Start-up through cardwr-bridge.exe" \
            "first connection accepted / first answered ReadCard (Wine started cold)" "—" \
            "${startup_connect_ms} ms / ${startup_answer_ms} ms; first journal line \`${first:-none}\`" "" ""
    else
        notes+=("The program did not start with the bridge (see the output above).")
    fi
}

say "working folder $work"
if ((bridge)); then
    bridge_startup_scenario
else
    server_scenarios
fi

# 3. Card overhead: IssueCard with both record switches on and a slow encoder.
say "durable SQLite commits: $commit_pairs pairs on a copy of Client.db"
commit_out=$("$tools/sqlite-commit-cost" --db "$bin/Client.db" --dir "$work" --pairs "$commit_pairs")
commit=$(result_line "$commit_out")
commit_cell="$(calc "$(field "$commit" mean_us)/1000" %.2f) ms mean, $(calc "$(field "$commit" p99_us)/1000" %.2f) ms p99 (two commits)"

# card_overhead LABEL FOLDER: the card run on a fresh copy of the program, one row pair.
card_overhead() {
    local cards=$((card_clients * cards_per_client)) out card written elapsed beyond utilisation records
    install_program "$2" 1 1 "$delay_ms"
    say "$1: $card_clients clients x $cards_per_client IssueCards, encoder DelayMs=$delay_ms"
    if ! start_program; then
        notes+=("The program did not start for the run \"$1\".")
        add_row "$1" "two durable SQLite commits (the limit)" "$commit_cell" "—" "" ""
        return
    fi
    out=$("$loadgen" --port "$prog_port" --type IssueCard --rooms 8 --concurrency "$card_clients" \
        --requests "$cards" --duration 900 --timeout-ms 600000 --label cards --machine)
    card=$(result_line "$out")
    stop_program
    written=$(grep -a '^W_Card|' "$prog_dir/CardWR.journal" 2>/dev/null | tr -d '\r' | grep -c '|1$' || true)
    elapsed=$(field "$card" elapsed_ms)
    beyond=$(calc "($elapsed - $written * $delay_ms) / ($written > 0 ? $written : 1)" %.2f)
    utilisation=$(calc "100 * $written * $delay_ms / $elapsed" %.2f)
    records="?"
    if command -v sqlite3 >/dev/null; then
        records=$(sqlite3 "$prog_dir/Client.db" 'select count(*) from T_IssueCardRecord')
    fi
    add_row "$1" "time per card beyond the encoder's $delay_ms ms" "$commit_cell" \
        "$beyond ms ($cards cards in $(calc "$elapsed/1000" %.2f) s)" "" "limit: the two commits"
    add_row "$1" "encoder utilisation; answers; records" "—" \
        "$utilisation %; $(field "$card" ok) of $cards answered 200, $(field "$card" errors) errors; $written cards written, $records issue records" \
        "" "≥ 99 %, none lost or failed"
}

if ((readcard_only)); then
    :
elif ((!program_present)); then
    add_row "Card overhead" "two durable SQLite commits (the limit)" "$commit_cell" "—" "" ""
elif ((bridge)); then
    # Both ways in the same minutes, so that the difference is the bridge's and not the load's.
    use_bridge=1
    card_overhead "Card overhead through cardwr-bridge.exe" cards-bridge
    use_bridge=0
    card_overhead "Card overhead, libCardWR.so (same run)" cards
else
    card_overhead "Card overhead" cards
fi

# ---- the table --------------------------------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem=$(awk '/^MemTotal:/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo)
echo
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores, $mem, $(uname -sr); $(date -u '+%Y-%m-%d %H:%M %Z')"
echo "Load average (1, 5, 15 min): $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
if ((bridge)); then
    echo "Command: bench/run.sh $* ($card_clients x $cards_per_client cards; Wine: $wine)"
else
    echo "Command: bench/run.sh${*:+ $*} (round-trip runs of ${seconds} s, the card references and the program in $rounds rounds, $idle idle connections, $card_clients x $cards_per_client cards)"
fi
echo
echo "| Scenario | Measure | Reference server | Program | Program / reference | Goal |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
for note in "${notes[@]}"; do
    echo
    echo "Note: $note"
done
