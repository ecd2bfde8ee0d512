#!/usr/bin/env bash
# The stock list, one item's history, a 500-line stocktake and the reorder suggestions on a ledger
# of 1,000,000 movements over 20,000 items, each beside the same SQL run alone on the same
# database in the same run. Prints the medians in milliseconds and their ratios.
#
#   bench/run_stock.sh            (BENCH_RUNS=7)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches stock_bench
"$build_dir/bin/stock_bench"
