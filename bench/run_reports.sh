#!/usr/bin/env bash
# The reports, the documents list, the dashboard and the lanes on a throwaway store with 1,000
# bills a day over BENCH_YEARS years: per route and period, the median of BENCH_RUNS warm HTTP
# answers beside the same statements run alone, their ratio, and the ratio to the route's target.
# The history-wide figures, kept as the history is written, are timed apart against their 5 ms
# beside the statements that sum them.
#
# With BENCH_BESIDE_YEARS naming a shorter history (1, say), a second store with that history is
# seeded and served beside the first, and each route and period is asked of both in turn in the
# same run, so that the machine's load falls on both: the longer history's median over the
# shorter's stays near 1 for a report that costs its period and not the history (goal <= 1.2).
#
#   bench/run_reports.sh            (BENCH_YEARS=3 BENCH_RUNS=10 BENCH_BESIDE_YEARS;
#                                    BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS: see bench_lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches reports_bench
say_machine
exec "${server_cpus[@]}" "$build_dir/bin/reports_bench"
