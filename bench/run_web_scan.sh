#!/usr/bin/env bash
# Scan to line painted on the sale screen in headless Chromium, at 20,000 and 300,000 items from
# the real store server (build/bin/tarvenel-store, never announced), as ratios to the limits of
# 16 ms and 50 ms (the 99th percentile to twice those); in a network namespace with only loopback.
#
#   bench/run_web_scan.sh       (BENCH_SCANS=1000; needs build/web/dist and build/bin/tarvenel-store)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
cd web
sh test/run-isolated.sh npx vite-node ../bench/web_scan_bench.ts "${BENCH_SCANS:-1000}"
