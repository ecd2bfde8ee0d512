#!/usr/bin/env bash
# The reports, the documents list, the dashboard and the lanes on a throwaway store with 1,000
# bills a day over BENCH_YEARS years: per route and period, the median of BENCH_RUNS warm HTTP
# answers beside the same statements run alone, their ratio, and the ratio to the route's target.
# The history-wide figures, kept as the history is written, are timed apart against their 5 ms
# beside the statements that sum them.
#
# With BENCH_BESIDE_YEARS naming a shorter history (1, say), the bench first runs on that one, and
# then prints, per route and period, the HTTP figure on the longer history over the shorter's: a
# report that costs its period and not the history stays near 1 (goal <= 1.2).
#
#   bench/run_reports.sh            (BENCH_YEARS=3 BENCH_RUNS=10 BENCH_BESIDE_YEARS)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches reports_bench
beside=${BENCH_BESIDE_YEARS:-}
if [ -z "$beside" ]; then
    exec "$build_dir/bin/reports_bench"
fi

start_work
BENCH_YEARS=$beside "$build_dir/bin/reports_bench" | tee "$work/short.txt"
"$build_dir/bin/reports_bench" | tee "$work/long.txt"
echo
echo "history of ${BENCH_YEARS:-3} years over $beside, HTTP medians (goal <= 1.2):"
# Rows are "name, period   http alone ratio target of-target": the name ends at the first run of
# two blanks.
awk -F'  +' 'FNR == NR { if (NF >= 6 && $2 ~ /^[0-9.]+$/) short[$1] = $2; next }
             NF >= 6 && $2 ~ /^[0-9.]+$/ && ($1 in short) && short[$1] > 0 { printf "%-40s %9.1f %9.1f %7.2f\n", $1, short[$1], $2, $2 / short[$1] }' \
    "$work/short.txt" "$work/long.txt"
