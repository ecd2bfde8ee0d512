#!/usr/bin/env bash
# Catch-up of 50 documents against the loopback fake gateway answering in 50 ms, beside the floor
# of 51 sequential round trips. Prints the median wall time and its ratio to the floor.
#
#   bench/run_catch_up.sh            (BENCH_RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches catch_up_bench
"$build_dir/bin/catch_up_bench"
