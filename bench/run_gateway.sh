#!/usr/bin/env bash
# 500 status polls through one gateway client against the loopback fake gateway, beside the same
# requests over one bare kept-alive socket. Prints the medians in milliseconds and their ratio.
#
#   bench/run_gateway.sh            (BENCH_RUNS=7)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TARVENEL_BUILD_DIR:-build-bench}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.cache/ccache}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=ON >/dev/null
cmake --build "$build_dir" --target gateway_poll_bench
"$build_dir/bin/gateway_poll_bench"
