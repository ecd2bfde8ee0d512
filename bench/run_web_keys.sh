#!/usr/bin/env bash
# A sale by keyboard alone on the sale screen in headless Chromium (three scans, exact cash), against
# the real store server (build/bin/tarvenel-store, never announced): the keys after the last scan's
# Enter as a ratio to 2, and the time from that Enter to the change painted as a ratio to 100 ms; in
# a network namespace with only loopback.
#
#   bench/run_web_keys.sh       (BENCH_SALES=50; needs build/web/dist and build/bin/tarvenel-store)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
cd web
sh test/run-isolated.sh npx vite-node ../bench/web_keys_bench.ts "${BENCH_SALES:-50}"
