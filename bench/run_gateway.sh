#!/usr/bin/env bash
# 500 status polls through one gateway client against the loopback fake gateway, beside the same
# requests over one bare kept-alive socket. Prints the medians in milliseconds and their ratio.
#
#   bench/run_gateway.sh            (BENCH_RUNS=7)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches gateway_poll_bench
"$build_dir/bin/gateway_poll_bench"
