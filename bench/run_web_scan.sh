#!/usr/bin/env bash
# Scan to line painted on the sale screen in headless Chromium, at 20,000 and 300,000 items, as
# ratios to the limits of 16 ms and 50 ms; in a network namespace with only loopback.
#
#   bench/run_web_scan.sh       (BENCH_SCANS=1000; needs the built interface in build/web/dist)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
sh web/test/run-isolated.sh node bench/web_scan_bench.mjs "${BENCH_SCANS:-1000}"
