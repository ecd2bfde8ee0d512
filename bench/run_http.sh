#!/usr/bin/env bash
# Requests per second of the store server's HTTP frame beside a bare Beast server, measured with
# wrk on loopback: GET /v1/health through the API's router, a guarded route with live sessions
# (one database statement per request; 64 sessions taken in turn, and one shared by every
# connection), and the same load on the bare server. Prints the rates and their ratios to the
# bare server's.
#
#   bench/run_http.sh            (BENCH_DURATION=10s BENCH_CONNECTIONS=32 BENCH_THREADS=2)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TARVENEL_BUILD_DIR:-build-bench}
duration=${BENCH_DURATION:-10s}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}

if ! command -v wrk >/dev/null 2>&1; then
    echo "installing wrk" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
fi

export CCACHE_DIR=${CCACHE_DIR:-$PWD/.cache/ccache}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=ON >/dev/null
cmake --build "$build_dir" --target http_echo_server http_frame_bench

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

"$build_dir/bin/http_echo_server" 2 >"$work/echo.out" 2>&1 &
pids+=($!)
"$build_dir/bin/http_frame_bench" >"$work/frame.out" 2>&1 &
pids+=($!)

# Waits until a line "name=value" shows up in the file and prints the value.
value_of() {
    local name=$1 file=$2
    for _ in $(seq 1 600); do
        if grep -q "^$name=" "$file"; then
            sed -n "s/^$name=//p" "$file" | head -n 1
            return
        fi
        sleep 0.2
    done
    echo "no $name in $file:" >&2
    cat "$file" >&2
    exit 1
}
echo_port=$(value_of port "$work/echo.out")
health_port=$(value_of health_port "$work/frame.out")
guarded_port=$(value_of guarded_port "$work/frame.out")
tokens=$(value_of tokens "$work/frame.out")
cat >"$work/sessions.lua" <<'LUA'
local tokens, n = {}, 0
for t in string.gmatch(os.getenv("BENCH_TOKENS"), "[^,]+") do tokens[#tokens + 1] = t end
request = function()
    n = n + 1
    return wrk.format("GET", "/bench/who", {Authorization = "Bearer " .. tokens[n % #tokens + 1]})
end
LUA

# Runs wrk and prints its requests per second; a run with failed answers stops the bench.
rate() {
    local out
    out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$@")
    if grep -q "Non-2xx" <<<"$out" || grep -q "Socket errors" <<<"$out"; then
        echo "$out" >&2
        echo "the run had failed answers" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

echo "wrk -t$threads -c$connections -d$duration on 127.0.0.1"
bare=$(rate "http://127.0.0.1:$echo_port/v1/health")
health=$(rate "http://127.0.0.1:$health_port/v1/health")
guarded=$(BENCH_TOKENS=$tokens rate -s "$work/sessions.lua" "http://127.0.0.1:$guarded_port/bench/who")
shared=$(rate -H "Authorization: Bearer ${tokens%%,*}" "http://127.0.0.1:$guarded_port/bench/who")

awk -v bare="$bare" -v health="$health" -v guarded="$guarded" -v shared="$shared" 'BEGIN {
    printf "%-36s %12s %10s\n", "", "requests/s", "of bare"
    printf "%-36s %12.0f %10s\n", "bare Beast server", bare, "1.00"
    printf "%-36s %12.0f %10.2f\n", "store frame, GET /v1/health", health, health / bare
    printf "%-36s %12.0f %10.2f\n", "store frame, guarded, 64 sessions", guarded, guarded / bare
    printf "%-36s %12.0f %10.2f\n", "store frame, guarded, one session", shared, shared / bare
}'
