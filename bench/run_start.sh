#!/usr/bin/env bash
# The store server's start against its limits: the time from starting the program to its first
# health answer, on a fresh data folder (cold: the cluster made and every migration applied) and on
# the same folder again after a clean stop (warm). Best and median of the runs of each, as ratios
# to the limits: 2 s cold, 0.3 s warm. The server runs with --no-announce on a port of its own.
#
#   bench/run_start.sh      (BENCH_RUNS=5; TARVENEL_STORE_SERVER=path uses a binary built already)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

runs=${BENCH_RUNS:-5}
cold_limit_ms=2000
warm_limit_ms=300

need_tools curl python3
store_server

start_work
# As root the database server runs as the postgres user, who must reach the data folders in it.
chmod 755 "$work"

now_ms() { date +%s%3N; }

# One start over the data folder $1: prints the milliseconds to the first health answer, then stops
# the server with SIGTERM and waits for it (its database stops with it).
time_start() {
    local data=$1 out=$work/out.$RANDOM
    local started
    : >"$out"
    started=$(now_ms)
    TARVENEL_DATA_DIR=$data "$server" --port 0 --no-announce >"$out" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local port=""
    while [ -z "$port" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "the server ended before it answered:" >&2
            cat "$out" >&2
            exit 1
        fi
        port=$(sed -n 's/.*shop running on port \([0-9]*\).*/\1/p' "$out" | head -n 1)
        [ -n "$port" ] || sleep 0.002
    done
    until curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null; do sleep 0.002; done
    local answered
    answered=$(now_ms)
    kill -TERM "$pid"
    wait "$pid" || true
    echo $((answered - started))
}

cold=()
warm=()
for i in $(seq 1 "$runs"); do
    data=$work/data-$i
    cold+=("$(time_start "$data")")
    warm+=("$(time_start "$data")")
done

report() {
    local name=$1 limit=$2
    shift 2
    python3 - "$name" "$limit" "$@" <<'EOF'
import statistics, sys
name, limit, times = sys.argv[1], int(sys.argv[2]), [int(t) for t in sys.argv[3:]]
best, median = min(times), statistics.median(times)
print(f"{name}: runs {' '.join(map(str, times))} ms; best {best} ms = {best / limit:.2f} of {limit} ms; "
      f"median {median:.0f} ms = {median / limit:.2f} of {limit} ms")
EOF
}
report "cold start to the first health answer" "$cold_limit_ms" "${cold[@]}"
report "warm start to the first health answer" "$warm_limit_ms" "${warm[@]}"
