#!/usr/bin/env bash
# A sale by keyboard alone on the sale screen in headless Chromium (three scans, exact cash): the
# keys after the last scan's Enter as a ratio to 2, and the time from that Enter to the change on
# screen as a ratio to 100 ms; in a network namespace with only loopback.
#
#   bench/run_web_keys.sh       (BENCH_SALES=50; needs the built interface in build/web/dist)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
sh web/test/run-isolated.sh node bench/web_keys_bench.mjs "${BENCH_SALES:-50}"
