#!/usr/bin/env bash
# Bills recorded per second, on a durable database like the real server's, against their limits:
# - 5-line tax invoices (5 tax rows, one cash tender, a fiscal part) posted over HTTP on loopback
#   by wrk from 1, 4 and 8 tills, each till one keep-alive connection with its own session and a
#   fresh client reference per bill (bills_post.lua);
# - beside them, on the same cluster in the same run, pgbench (-M prepared) at the same number of
#   clients, each client one till: the transaction the server runs for such a bill
#   (bills_record.sql, 13 statements) and the same bill written a statement per row
#   (bills_per_row.sql, 42 statements), prepared and again unprepared (-M extended: parsed and
#   planned every time, as before the server kept its statements prepared);
# - for each concurrency, the medians of the rounds (each round runs the four loads in turn):
#   HTTP ÷ transaction (goal >= 0.6) and HTTP ÷ per-row (goal >= 2).
# Then every bill recorded is checked: its rows all there, numbers and outbox sequences gapless.
#
#   bench/run_bills.sh           (BENCH_DURATION=5s BENCH_ROUNDS=3 BENCH_CONCURRENCY="1 4 8"
#                                 TARVENEL_BUILD_DIR=build-bench: a Release build made when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_dir=${TARVENEL_BUILD_DIR:-build-bench}
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-3}
concurrency=${BENCH_CONCURRENCY:-1 4 8}

need_tools wrk
pg_bin=/usr/lib/postgresql/15/bin
pgbench=$(command -v pgbench || echo "$pg_bin/pgbench")
psql=$(command -v psql || echo "$pg_bin/psql")

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=ON >/dev/null
fi
cmake --build "$build_dir" --target bills_bench

start_work

"$build_dir/bin/bills_bench" >"$work/bench.out" 2>&1 &
pids+=($!)

port=$(value_of port "$work/bench.out")
tokens=$(value_of tokens "$work/bench.out")
pg_url=$(value_of pg_url "$work/bench.out")
sql() { "$psql" -X -q -t -A -v ON_ERROR_STOP=1 "$pg_url" -c "$1"; }

# wrk's bills per second with one till per connection; a run with a failed answer stops the bench.
http_rate() {
    local tills=$1 seconds=$2 out
    out=$(BENCH_TOKENS=$tokens wrk -t"$tills" -c"$tills" -d"$seconds" -s bench/bills_post.lua \
        "http://127.0.0.1:$port/v1/bills")
    if grep -q "Non-2xx" <<<"$out" || grep -q "Socket errors" <<<"$out"; then
        echo "$out" >&2
        echo "the run had failed answers" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# pgbench's transactions per second at the given number of clients; an aborted client stops the bench.
pgbench_tps() {
    local mode=$1 script=$2 clients=$3 out
    out=$("$pgbench" -n -M "$mode" -c "$clients" -j "$clients" -T "${duration%s}" -f "$script" "$pg_url" 2>&1) || {
        echo "$out" >&2
        exit 1
    }
    awk '/^tps = / {print $3; exit}' <<<"$out"
}

# The upper median of the rounds' figures (other work on the machine moves single runs a lot).
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int(NR / 2) + 1]}'; }

echo "durable cluster; $rounds rounds of wrk -d$duration on 127.0.0.1 and pgbench -T ${duration%s}, medians;" \
    "one till per connection"
# The warm-up gives the store some trade, and the statistics of it: statements the server's
# connections prepared while the bill tables were empty scan sale_document whole, and keep
# doing so until the tables are analyzed (autovacuum gets there only later).
http_rate 8 3s >/dev/null
sql "ANALYZE"
results=()
for c in $concurrency; do
    http=() raw=() per_row=() unprepared=()
    for round in $(seq 1 "$rounds"); do
        # HTTP first in odd rounds and last in even ones, each load right after a checkpoint: the
        # writes a checkpoint brings (full pages in the WAL, autovacuum) fall on every load alike.
        if [ $((round % 2)) = 1 ]; then sql "CHECKPOINT"; http+=("$(http_rate "$c" "$duration")"); fi
        sql "CHECKPOINT"
        raw+=("$(pgbench_tps prepared bench/bills_record.sql "$c")")
        sql "CHECKPOINT"
        per_row+=("$(pgbench_tps prepared bench/bills_per_row.sql "$c")")
        sql "CHECKPOINT"
        unprepared+=("$(pgbench_tps extended bench/bills_per_row.sql "$c")")
        if [ $((round % 2)) = 0 ]; then sql "CHECKPOINT"; http+=("$(http_rate "$c" "$duration")"); fi
    done
    results+=("$c $(median "${http[@]}") $(median "${raw[@]}") $(median "${per_row[@]}") $(median "${unprepared[@]}")")
    echo "$c tills: HTTP ${http[*]}; raw ${raw[*]}; per-row ${per_row[*]}; unprepared ${unprepared[*]}"
done

# Every bill has its 5 lines, 5 taxes, tender, 5 movements, fiscal entry and outbox record; each
# till's numbers and the store's outbox sequences run from 1 without a gap.
bills=$(sql "SELECT count(*) FROM sale_document")
broken=$(sql "
WITH l AS (SELECT document_id, count(*) AS n FROM sale_line GROUP BY 1),
     x AS (SELECT l.document_id, count(*) AS n FROM sale_line_tax x JOIN sale_line l ON l.id = x.line_id GROUP BY 1),
     t AS (SELECT document_id, count(*) AS n FROM tender GROUP BY 1),
     m AS (SELECT document_id, count(*) AS n FROM stock_movement GROUP BY 1),
     o AS (SELECT aggregate_id AS document_id, count(*) AS n FROM sync_outbox GROUP BY 1)
SELECT count(*) FROM sale_document d
  LEFT JOIN l ON l.document_id = d.id LEFT JOIN x ON x.document_id = d.id LEFT JOIN t ON t.document_id = d.id
  LEFT JOIN m ON m.document_id = d.id LEFT JOIN o ON o.document_id = d.id
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
 WHERE l.n IS DISTINCT FROM 5 OR x.n IS DISTINCT FROM 5 OR t.n IS DISTINCT FROM 1 OR m.n IS DISTINCT FROM 5
    OR o.n IS DISTINCT FROM 1 OR f.document_id IS NULL")
gaps=$(sql "
SELECT (SELECT count(*) FROM (SELECT till_id, max(substr(number, 10)::int) AS top, count(*) AS n
                                FROM sale_document GROUP BY till_id) s WHERE top <> n)
     + (SELECT count(*) FROM sync_device WHERE last_sequence <> (SELECT count(*) FROM sync_outbox))")
if [ "$broken" != 0 ] || [ "$gaps" != 0 ]; then
    echo "of $bills bills, $broken lack rows; $gaps series or outbox counters have gaps" >&2
    exit 1
fi

# The per-row sequence twice: prepared like the server's statements, and parsed and planned for
# every statement (pgbench -M extended) as it ran before the server kept prepared statements.
printf "\n%-5s %8s %8s %8s %8s   %-14s %-14s %-14s\n" "tills" "HTTP/s" "raw/s" "row/s" "row-u/s" \
    "HTTP/raw" "HTTP/row" "HTTP/row-u"
for r in "${results[@]}"; do
    read -r c http raw per_row unprepared <<<"$r"
    awk -v c="$c" -v h="$http" -v r="$raw" -v p="$per_row" -v u="$unprepared" '
    function ratio(x, goal) { return sprintf("%5.3f %-7s", x, x >= goal ? "(ok)" : "(low)") }
    BEGIN {
        printf "%-5s %8.0f %8.0f %8.0f %8.0f   %s %s %s\n", c, h, r, p, u, ratio(h / r, 0.6), ratio(h / p, 2),
            ratio(h / u, 2)
    }'
done
echo "raw: the server's transaction (13 statements); row: the bill a statement per row (42), prepared;"
echo "row-u: the same, unprepared. Goals: HTTP/raw >= 0.60, HTTP/row >= 2.00. $bills bills recorded and checked."
