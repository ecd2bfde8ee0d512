#!/usr/bin/env bash
# The catalogue index built in headless Chromium at 20,000 and 300,000 items, as ratios to the
# limits of 100 ms and 1 s; in a network namespace with only loopback.
#
#   bench/run_web_catalogue.sh       (BENCH_RUNS=7)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
sh web/test/run-isolated.sh node bench/web_catalogue_bench.mjs "${BENCH_RUNS:-7}"
