#!/usr/bin/env bash
# Bills recorded per second, on a durable database like the real server's, against their limits:
# - 5-line tax invoices (5 tax rows, one cash tender, a fiscal part) posted over HTTP on loopback
#   by wrk from 1, 4 and 8 tills, each till one keep-alive connection with its own session and a
#   fresh client reference per bill (bills_post.lua);
# - beside them, on the same cluster in the same run, pgbench (-M prepared) at the same number of
#   clients, each client one till: the transaction the server runs for such a bill (9
#   statements, the bill writer's own text, which bills_bench writes out as a pgbench script) and
#   the same bill written a statement per row
#   (bills_per_row.sql, 42 statements), prepared and again unprepared (-M extended: parsed and
#   planned every time, as before the server kept its statements prepared);
# - for each concurrency, the medians of the rounds (each round runs the four loads in turn):
#   HTTP ÷ transaction (goal >= 0.8) and HTTP ÷ per-row (goal >= 2).
# Then every bill recorded is checked: its rows all there, numbers and outbox sequences gapless,
# the kept counts (documents without an acknowledged fiscal record, per till) and stock positions
# equal to what the documents and the ledger sum to.
#
# With BENCH_BASELINE naming another checkout (an earlier commit) whose benchmarks are built in
# its BENCH_BASELINE_BUILD folder (build-bench by default), its bills_bench runs beside this one on
# a cluster of its own, and every round also times its HTTP and its transaction (its own script:
# written by its bills_bench, or its bench/bills_record.sql before there was one) right after
# this one's: the ratios this ÷ baseline, goal >= 0.9, show
# what a change costs the bill.
#
#   bench/run_bills.sh           (BENCH_DURATION=5s BENCH_ROUNDS=3 BENCH_CONCURRENCY="1 4 8"
#                                 TARVENEL_BUILD_DIR=build-bench: a Release build made when missing;
#                                 BENCH_BASELINE, BENCH_BASELINE_BUILD)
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

record_sql="$work/bills_record.sql"
"$build_dir/bin/bills_bench" "$record_sql" >"$work/bench.out" 2>&1 &
pids+=($!)

port=$(value_of port "$work/bench.out")
tokens=$(value_of tokens "$work/bench.out")
pg_url=$(value_of pg_url "$work/bench.out")
sql() { "$psql" -X -q -t -A -v ON_ERROR_STOP=1 "$pg_url" -c "$1"; }

baseline=${BENCH_BASELINE:-}
if [ -n "$baseline" ]; then
    base_bin="$baseline/${BENCH_BASELINE_BUILD:-build-bench}/bin/bills_bench"
    [ -x "$base_bin" ] || { echo "no $base_bin: build the baseline's benchmarks first" >&2; exit 1; }
    base_record_sql="$work/base_record.sql"
    (cd "$baseline" && exec "$base_bin" "$base_record_sql") >"$work/base.out" 2>&1 &
    pids+=($!)
    base_port=$(value_of port "$work/base.out")
    [ -s "$base_record_sql" ] || base_record_sql="$baseline/bench/bills_record.sql"
    base_tokens=$(value_of tokens "$work/base.out")
    base_url=$(value_of pg_url "$work/base.out")
fi
base_sql() { "$psql" -X -q -t -A -v ON_ERROR_STOP=1 "$base_url" -c "$1"; }

# wrk's bills per second with one till per connection; a run with a failed answer stops the bench.
# An optional third and fourth argument name another server and its tokens (the baseline's).
http_rate() {
    local tills=$1 seconds=$2 at=${3:-$port} with=${4:-$tokens} out
    out=$(BENCH_TOKENS=$with wrk -t"$tills" -c"$tills" -d"$seconds" -s bench/bills_post.lua \
        "http://127.0.0.1:$at/v1/bills")
    if grep -q "Non-2xx" <<<"$out" || grep -q "Socket errors" <<<"$out"; then
        echo "$out" >&2
        echo "the run had failed answers" >&2
        exit 1
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# pgbench's transactions per second at the given number of clients; an aborted client stops the bench.
# An optional fourth argument names another database (the baseline's).
pgbench_tps() {
    local mode=$1 script=$2 clients=$3 url=${4:-$pg_url} out
    out=$("$pgbench" -n -M "$mode" -c "$clients" -j "$clients" -T "${duration%s}" -f "$script" "$url" 2>&1) || {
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
if [ -n "$baseline" ]; then
    http_rate 8 3s "$base_port" "$base_tokens" >/dev/null
    base_sql "ANALYZE"
fi
results=()
compared=()
for c in $concurrency; do
    http=() raw=() per_row=() unprepared=() base_http=() base_raw=()
    for round in $(seq 1 "$rounds"); do
        # HTTP first in odd rounds and last in even ones, each load right after a checkpoint: the
        # writes a checkpoint brings (full pages in the WAL, autovacuum) fall on every load alike.
        if [ $((round % 2)) = 1 ]; then sql "CHECKPOINT"; http+=("$(http_rate "$c" "$duration")"); fi
        sql "CHECKPOINT"
        raw+=("$(pgbench_tps prepared "$record_sql" "$c")")
        sql "CHECKPOINT"
        per_row+=("$(pgbench_tps prepared bench/bills_per_row.sql "$c")")
        sql "CHECKPOINT"
        unprepared+=("$(pgbench_tps extended bench/bills_per_row.sql "$c")")
        if [ $((round % 2)) = 0 ]; then sql "CHECKPOINT"; http+=("$(http_rate "$c" "$duration")"); fi
        if [ -n "$baseline" ]; then
            base_sql "CHECKPOINT"
            base_http+=("$(http_rate "$c" "$duration" "$base_port" "$base_tokens")")
            base_sql "CHECKPOINT"
            base_raw+=("$(pgbench_tps prepared "$base_record_sql" "$c" "$base_url")")
        fi
    done
    results+=("$c $(median "${http[@]}") $(median "${raw[@]}") $(median "${per_row[@]}") $(median "${unprepared[@]}")")
    echo "$c tills: HTTP ${http[*]}; raw ${raw[*]}; per-row ${per_row[*]}; unprepared ${unprepared[*]}"
    if [ -n "$baseline" ]; then
        compared+=("$c $(median "${http[@]}") $(median "${base_http[@]}") $(median "${raw[@]}") $(median "${base_raw[@]}")")
        echo "$c tills, baseline: HTTP ${base_http[*]}; raw ${base_raw[*]}"
    fi
done

# Every bill has its 5 lines, 5 taxes, tender, 5 movements, fiscal entry and outbox record; each
# till's numbers and the store's outbox sequences run from 1 without a gap.
bills=$(sql "SELECT count(*) FROM sale_document")
broken=$(sql "
WITH l AS (SELECT document_id, count(*) AS n FROM sale_line GROUP BY 1),
     x AS (SELECT l.document_id, count(*) AS n FROM sale_line_tax x JOIN sale_line l ON l.id = x.line_id GROUP BY 1),
     t AS (SELECT document_id, count(*) AS n FROM tender GROUP BY 1),
     m AS (SELECT document_id, count(*) AS n FROM stock_movement GROUP BY 1),
     o AS (SELECT aggregate_id AS document_id, count(*) AS n FROM sync_outbox GROUP BY 1),
     i AS (SELECT document_id, count(*) AS n FROM sale_document_item GROUP BY 1)
SELECT count(*) FROM sale_document d
  LEFT JOIN l ON l.document_id = d.id LEFT JOIN x ON x.document_id = d.id LEFT JOIN t ON t.document_id = d.id
  LEFT JOIN m ON m.document_id = d.id LEFT JOIN o ON o.document_id = d.id LEFT JOIN i ON i.document_id = d.id
  LEFT JOIN fiscal_entry f ON f.document_id = d.id
 WHERE l.n IS DISTINCT FROM 5 OR x.n IS DISTINCT FROM 5 OR t.n IS DISTINCT FROM 1 OR m.n IS DISTINCT FROM 5
    OR o.n IS DISTINCT FROM 1 OR i.n IS DISTINCT FROM 5 OR f.document_id IS NULL")
gaps=$(sql "
SELECT (SELECT count(*) FROM (SELECT till_id, max(substr(number, 10)::int) AS top, count(*) AS n
                                FROM sale_document GROUP BY till_id) s WHERE top <> n)
     + (SELECT count(*) FROM sync_device WHERE last_sequence <> (SELECT count(*) FROM sync_outbox))")
# The kept figures against what they keep: per till the documents without an acknowledged record,
# per store and item the ledger's sum.
drifted=$(sql "
SELECT (SELECT count(*) FROM till t LEFT JOIN till_unfiscalised u ON u.till_id = t.id
         WHERE COALESCE(u.documents, 0) <> (SELECT count(*) FROM sale_document d
                                              LEFT JOIN fiscal_entry f ON f.document_id = d.id
                                             WHERE d.till_id = t.id AND (f.state IS NULL OR f.state <> 'acked')))
     + (SELECT count(*) FROM stock_position p FULL JOIN (SELECT * FROM stock_level_now WHERE last_movement_at IS NOT NULL) l
                          ON l.store_id = p.store_id AND l.item_id = p.item_id
         WHERE l.on_hand_milli IS DISTINCT FROM p.on_hand_milli
            OR l.last_movement_at IS DISTINCT FROM p.last_movement_at)")
if [ "$broken" != 0 ] || [ "$gaps" != 0 ] || [ "$drifted" != 0 ]; then
    echo "of $bills bills, $broken lack rows; $gaps series or outbox counters have gaps;" \
        "$drifted kept counts or positions differ from their sums" >&2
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
        printf "%-5s %8.0f %8.0f %8.0f %8.0f   %s %s %s\n", c, h, r, p, u, ratio(h / r, 0.8), ratio(h / p, 2),
            ratio(h / u, 2)
    }'
done
echo "raw: the server's transaction (9 statements); row: the bill a statement per row (42), prepared;"
echo "row-u: the same, unprepared. Goals: HTTP/raw >= 0.80, HTTP/row >= 2.00. $bills bills recorded and checked."
if [ -n "$baseline" ]; then
    printf "\nagainst %s (its own transaction)\n" "$baseline"
    printf "%-5s %8s %8s %8s %8s   %-14s %-14s\n" "tills" "HTTP/s" "base/s" "raw/s" "base/s" "HTTP/base" "raw/base"
    for r in "${compared[@]}"; do
        read -r c http base_http raw base_raw <<<"$r"
        awk -v c="$c" -v h="$http" -v bh="$base_http" -v r="$raw" -v br="$base_raw" '
        function ratio(x, goal) { return sprintf("%5.3f %-7s", x, x >= goal ? "(ok)" : "(low)") }
        BEGIN { printf "%-5s %8.0f %8.0f %8.0f %8.0f   %s %s\n", c, h, bh, r, br, ratio(h / bh, 0.9), ratio(r / br, 0.9) }'
    done
    echo "Goal: this ÷ baseline >= 0.90 over HTTP and for the transaction alone."
fi
