#!/usr/bin/env bash
# The reports screen in headless Chromium for a month of a store with three years of history (the
# store's own benchmark seed, reports_bench): from each report's answer to its table and chart on
# screen, as a ratio to the limit of 100 ms beyond the route's own time; in a network namespace
# with only loopback.
#
#   bench/run_web_reports.sh        (BENCH_YEARS=3 BENCH_RUNS=7)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches reports_bench tarvenel_web
sh web/test/run-isolated.sh node bench/web_reports_bench.mjs "$build_dir/bin/reports_bench" "$build_dir/web/dist" "${BENCH_RUNS:-7}"
