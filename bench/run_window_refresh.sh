#!/usr/bin/env bash
# The till's catalogue refresh in the till's own window and web engine (WebKitGTK under Xvfb) at
# 20,000 and 300,000 items from the real store server (never announced): the whole refresh and its
# steps, the index's build as ratios to its limits of 100 ms and 1 s; in a network namespace with
# only loopback.
#
#   bench/run_window_refresh.sh       (BENCH_RUNS=3)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
need_tools xvfb-run
build_benches window_refresh_bench tarvenel-store
[ -d web/node_modules ] || (cd web && npm ci --no-audit --no-fund --loglevel=error)
bench=$(cd "$build_dir/bin" && pwd)
cd web
TARVENEL_STORE_PROGRAM="$bench/tarvenel-store" sh ../tests/support/netns/run-on-loopback.sh \
    npx vite-node ../bench/web_window_refresh.ts "$bench/window_refresh_bench" "${BENCH_RUNS:-3}"
