#!/usr/bin/env bash
# The back office's item list with 20,000 items in headless Chromium: first rows painted after the
# answer, as a ratio to 150 ms, and scroll frames as ratios to 16 ms; in a network namespace with
# only loopback.
#
#   bench/run_web_items.sh       (BENCH_RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
sh web/test/run-isolated.sh node bench/web_items_bench.mjs "${BENCH_RUNS:-5}"
