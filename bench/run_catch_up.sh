#!/usr/bin/env bash
# Catch-up of 50 documents against the loopback fake gateway answering in 50 ms, beside the floor
# of 51 sequential round trips. Prints the median wall time and its ratio to the floor.
#
#   bench/run_catch_up.sh            (BENCH_RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TARVENEL_BUILD_DIR:-build-bench}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.cache/ccache}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=ON >/dev/null
cmake --build "$build_dir" --target catch_up_bench
"$build_dir/bin/catch_up_bench"
