#!/usr/bin/env bash
# The till's catalogue refresh in headless Chromium at 20,000 and 300,000 items from the real store
# server (build/bin/tarvenel-store, never announced): the whole refresh and its steps, the index's
# build as ratios to its limits of 100 ms and 1 s; in a network namespace with only loopback.
#
#   bench/run_web_catalogue.sh       (BENCH_RUNS=5; needs build/bin/tarvenel-store)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
cd web
sh test/run-isolated.sh npx vite-node ../bench/web_catalogue_bench.ts "${BENCH_RUNS:-5}"
