#!/usr/bin/env bash
# A bench of the page in the till's own window and web engine (WebKitGTK under Xvfb) at 20,000 and
# 300,000 items from the real store server (never announced), in a network namespace with only
# loopback:
#   refresh   the catalogue refresh, whole and by step; the index's build as ratios to its limits
#             of 100 ms and 1 s (BENCH_RUNS=3)
#   scan      scan to line painted on the sale screen as ratios to the limits of 16 ms and 50 ms,
#             the 99th percentile to twice those (BENCH_SCANS=1000)
#
#   bench/run_window_bench.sh refresh|scan
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
mode=${1:?refresh or scan}
case $mode in
    refresh) count=${BENCH_RUNS:-3} ;;
    scan) count=${BENCH_SCANS:-1000} ;;
    *) echo "refresh or scan, not $mode" >&2; exit 2 ;;
esac
need_tools xvfb-run
build_benches window_page_bench tarvenel-store
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
bench=$(cd "$build_dir/bin" && pwd)
cd web
TARVENEL_STORE_PROGRAM="$bench/tarvenel-store" sh ../tests/support/netns/run-on-loopback.sh \
    npx vite-node ../bench/web_window_bench.ts "$bench/window_page_bench" "$mode" "$count"
