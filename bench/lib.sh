# shellcheck shell=bash
# shellcheck disable=SC2154 # bin, pids and prog_dir belong to the script that sources this
# shellcheck disable=SC2034 # the stop_* figures are for the script that sources this
# What bench/run.sh and bench/fault-checks.sh share, sourced by both: small helpers and the
# program's installed copy, started and stopped. Expects bin (the build's bin/), pids (the
# started processes) and, for the program, prog_dir (its installed copy).

say() { echo "== $*" >&2; }
now_ns() { date +%s%N; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'; }
# calc EXPRESSION [printf-format]: floating-point arithmetic on plain numbers.
calc() { awk "BEGIN { printf \"${2:-%.1f}\", $1 }"; }
# field LINE KEY: the value of KEY=value in a RESULT/READY line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -n 1; }
result_line() { grep '^RESULT ' <<<"$1" | tail -n 1; }
exited() {
    # A child that has ended stays a zombie until waited for; kill -0 cannot tell.
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    stat=${stat##*) }
    [[ ${stat%% *} == Z ]]
}
# wait_for_line FILE PATTERN SECONDS PID: true once a line of FILE matches PATTERN.
wait_for_line() {
    local deadline=$((SECONDS + $3))
    while ((SECONDS < deadline)); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        exited "$4" && return 1
        sleep 0.01
    done
    return 1
}
# forget PID: a process that has been waited for leaves pids: its number may soon belong to
# another.
forget() {
    local p kept=()
    for p in "${pids[@]}"; do [[ $p == "$1" ]] || kept+=("$p"); done
    pids=("${kept[@]}")
}
# kill_started: ends every process in pids and waits for them.
kill_started() {
    local pid
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}

# install_copy DIR PORT USE_NATIVE_DB SAVE_RECORD DELAY_MS: a copy of build/bin in DIR with its
# settings, without the logs, journal and settings of an earlier run, and a card on the
# encoder so that ReadCard succeeds.
install_copy() {
    local dir=$1
    mkdir -p "$dir"
    cp -a "$bin/." "$dir/"
    rm -f "$dir"/*.LOG "$dir"/CardWR.journal "$dir"/Option.ini
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nPortName=COM3\r\nUseNativeDoorlockDb=%s\r\nSaveDoorlockRecord=%s\r\nDelayMinutes=0\r\nDelayMinutes2=0\r\n' \
        "$2" "$3" "$4" >"$dir/Option.ini"
    printf '[Encoder]\r\nCardPresent=1\r\nDelayMs=%s\r\n' "$5" >"$dir/VeltraQuillon.ini"
    printf '0801+1+2030-03-07 12:00:00\r\n' >"$dir/EncoderCard.txt"
}

# launch_program: starts the copy in prog_dir from its own folder (the encoder simulator keeps
# its files in the working folder), as the service; sets prog_pid. Its output goes to stdout.txt
# (new for each start, so that a wait for its lines sees only this run's) and stderr.txt.
launch_program() {
    # Emptied here, not by the background start's redirection: a wait that begins before that
    # would find the last run's lines.
    : >"$prog_dir/stdout.txt"
    (cd "$prog_dir" && QT_QPA_PLATFORM=offscreen exec ./VeltraKandorDoorlock --service) \
        >>"$prog_dir/stdout.txt" 2>>"$prog_dir/stderr.txt" &
    prog_pid=$!
    pids+=("$prog_pid")
}
# abandon_program: a start that failed: says so with the program's output, then kills it.
abandon_program() {
    echo "the program did not start in $prog_dir; its output:" >&2
    cat "$prog_dir/stdout.txt" "$prog_dir/stderr.txt" >&2 || true
    kill -KILL "$prog_pid" 2>/dev/null || true
    wait "$prog_pid" 2>/dev/null || true
    forget "$prog_pid"
}
# end_program SECONDS: SIGTERM and the wait for the end, SIGKILL after SECONDS; sets
# stop_status (the exit status, 137 when killed), stop_killed (1 when it was) and stop_ns (the
# time from the signal to the end).
end_program() {
    local t0
    t0=$(now_ns)
    stop_status=0 stop_killed=0
    kill -TERM "$prog_pid" 2>/dev/null || true
    while ! exited "$prog_pid"; do
        if (($(now_ns) - t0 > $1 * 1000000000)); then
            kill -KILL "$prog_pid" 2>/dev/null || true
            stop_killed=1
            break
        fi
        sleep 0.002
    done
    stop_ns=$(($(now_ns) - t0))
    wait "$prog_pid" || stop_status=$?
    forget "$prog_pid"
}
