#!/usr/bin/env bash
# The store server's HTTP frame against its limits, on a durable database like the real server's:
# - requests/s with wrk on loopback for GET /v1/health through the API's router, a guarded route
#   of the API (GET /v1/tills/BEN/01/open-shift: the session check and the till's open shift; 64
#   sessions taken in turn, and one shared by every connection), and the same load on a bare Beast
#   server; each as a ratio to the bare server;
# - the guarded route as a ratio to its own two statements run by pgbench (-M prepared) on the same
#   cluster in the same run, at the pool's 8 connections (the goal) and at the load's concurrency;
# - the server's resident memory idle and after 100 sign-ins (16 at a time).
#
#   bench/run_http.sh            (BENCH_DURATION=10s BENCH_CONNECTIONS=32 BENCH_THREADS=2;
#                                 BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS: see bench_lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

duration=${BENCH_DURATION:-10s}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}
pool_connections=8
sign_ins=100

need_tools wrk curl
pgbench=$(command -v pgbench || echo /usr/lib/postgresql/15/bin/pgbench)

build_benches http_echo_server http_frame_bench

start_work

"${server_cpus[@]}" "$build_dir/bin/http_echo_server" 2 >"$work/echo.out" 2>&1 &
pids+=($!)
"${server_cpus[@]}" "$build_dir/bin/http_frame_bench" "$work/session.sql" >"$work/frame.out" 2>&1 &
frame_pid=$!
pids+=($frame_pid)

echo_port=$(value_of port "$work/echo.out")
port=$(value_of port "$work/frame.out")
guarded_target=$(value_of guarded_target "$work/frame.out")
tokens=$(value_of tokens "$work/frame.out")
digests=$(value_of digests "$work/frame.out")
pg_url=$(value_of pg_url "$work/frame.out")

# ---- memory: idle, then after the sign-ins ----
resident_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$frame_pid/status"; }
api="http://127.0.0.1:$port"
# The bench server's five staff in turn (each sign-in locks its account's row while it checks
# the secret); their password is the bench's own.
for i in 1 2 3 4 5; do
    echo "{\"store_code\":\"BEN\",\"till_code\":\"01\",\"identifier\":\"staff$i\",\"password\":\"bench-lagoon-4821\"}"
done >"$work/accounts.jsonl"
for i in $(seq 1 $((sign_ins / 5))); do cat "$work/accounts.jsonl"; done >"$work/sign_ins.jsonl"
curl -sf "$api/v1/health" >/dev/null
sleep 1
idle_kib=$(resident_kib)
# 16 at a time, so that every blocking thread runs Argon2; a sign-in that waits too long for a
# connection answers 500 and is counted apart.
signed_ok=$(xargs -P 16 -d '\n' -I{} curl -s -o /dev/null -w "%{http_code}\n" -X POST \
    -H "Content-Type: application/json" --data '{}' "$api/v1/auth/sign-in" <"$work/sign_ins.jsonl" |
    grep -c '^200$' || true)
sleep 1
signed_kib=$(resident_kib)

# ---- requests per second ----
cat >"$work/sessions.lua" <<'LUA'
local tokens, n = {}, 0
for t in string.gmatch(os.getenv("BENCH_TOKENS"), "[^,]+") do tokens[#tokens + 1] = t end
request = function()
    n = n + 1
    return wrk.format("GET", os.getenv("BENCH_TARGET"), {Authorization = "Bearer " .. tokens[n % #tokens + 1]})
end
LUA

# Runs wrk and prints its requests per second; a run with failed answers stops the bench.
rate() {
    local out
    out=$("${client_cpus[@]}" wrk -t"$threads" -c"$connections" -d"$duration" "$@")
    if grep -q "Non-2xx" <<<"$out" || grep -q "Socket errors" <<<"$out"; then
        echo "$out" >&2
        echo "the run had failed answers" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# The route's statements with each of the 64 digests in its place, one script each: pgbench picks
# one per transaction, as the load takes the tokens in turn.
scripts=()
i=0
for digest in ${digests//,/ }; do
    i=$((i + 1))
    sed "s/DIGEST/$digest/" "$work/session.sql" >"$work/session_$i.sql"
    scripts+=(-f "$work/session_$i.sql")
done
# pgbench's transactions per second at the given number of clients.
pgbench_tps() {
    local clients=$1 jobs=$threads
    [ "$clients" -lt "$jobs" ] && jobs=$clients
    # pgbench ends with 2 when a client met an error; the rate of the others still counts.
    { "${client_cpus[@]}" "$pgbench" -n -M prepared -c "$clients" -j "$jobs" -T "${duration%s}" "${scripts[@]}" "$pg_url" 2>&1 || true; } |
        tee -a "$work/pgbench.log" | awk '/^tps = / {print $3; exit}'
    if grep -q "aborted" "$work/pgbench.log"; then grep "aborted" "$work/pgbench.log" | tail -1 >&2; fi
}

say_machine
echo "wrk -t$threads -c$connections -d$duration on 127.0.0.1; pgbench -M prepared -T ${duration%s}; durable cluster"
bare=$(rate "http://127.0.0.1:$echo_port/v1/health")
health=$(rate "http://127.0.0.1:$port/v1/health")
guarded=$(BENCH_TOKENS=$tokens BENCH_TARGET=$guarded_target rate -s "$work/sessions.lua" "http://127.0.0.1:$port$guarded_target")
shared=$(rate -H "Authorization: Bearer ${tokens%%,*}" "http://127.0.0.1:$port$guarded_target")
raw_pool=$(pgbench_tps "$pool_connections")
raw_load=$(pgbench_tps "$connections")

awk -v bare="$bare" -v health="$health" -v guarded="$guarded" -v shared="$shared" -v raw_load="$raw_load" \
    -v raw_pool="$raw_pool" -v c="$connections" -v p="$pool_connections" -v idle="$idle_kib" \
    -v signed="$signed_kib" -v n="$sign_ins" -v ok="$signed_ok" 'BEGIN {
    printf "%-44s %12s %10s\n", "", "requests/s", "of bare"
    printf "%-44s %12.0f %10s\n", "bare Beast server", bare, "1.00"
    printf "%-44s %12.0f %10.2f   (goal >= 0.70)\n", "store frame, GET /v1/health", health, health / bare
    printf "%-44s %12.0f %10.2f\n", "guarded open-shift, 64 sessions", guarded, guarded / bare
    printf "%-44s %12.0f %10.2f\n", "guarded open-shift, one session", shared, shared / bare
    printf "\n%-44s %12s %10s\n", "", "tps", "guarded/it"
    printf "%-44s %12.0f %10.2f   (goal >= 0.60)\n", "pgbench, the route'"'"'s statements, " p " clients", raw_pool, guarded / raw_pool
    printf "%-44s %12.0f %10.2f\n", "pgbench, the route'"'"'s statements, " c " clients", raw_load, guarded / raw_load
    printf "\n%-44s %12s\n", "", "MiB"
    printf "%-44s %12.1f\n", "server resident, idle", idle / 1024
    printf "%-44s %12.1f   (%d answered 200)\n", "server resident, after " n " sign-ins", signed / 1024, ok
    printf "%-44s %12.1f   (goal <= 50)\n", "growth", (signed - idle) / 1024
}'
