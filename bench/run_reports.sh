#!/usr/bin/env bash
# The reports, the documents list, the dashboard and the lanes on a throwaway store with 1,000
# bills a day over BENCH_YEARS years: per route and period, the median of BENCH_RUNS warm HTTP
# answers beside the same statements run alone, their ratio, and the ratio to the route's target.
# The history-wide figures, kept as the history is written, are timed apart against their 5 ms
# beside the statements that sum them.
#
#   bench/run_reports.sh            (BENCH_YEARS=3 BENCH_RUNS=10)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches reports_bench
"$build_dir/bin/reports_bench"
