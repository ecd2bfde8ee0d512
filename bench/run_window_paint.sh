#!/usr/bin/env bash
# The till window's first screen: the time from asking for the window (the web engine starts) to
# the built interface's start screen in the window's pixels, which is what a person launching the
# till waits for beyond the program's own start, median of the warm starts, against the limit of
# 500 ms; beside it where the time goes: the web engine's start before it loads the page, the page's
# document until its scripts have run (its first screen built), that until the screen is in the
# pixels, and the window shown until then. Runs in its own X server and network namespace (the
# page asks a store server on loopback that is not there).
#
#   bench/run_window_paint.sh        (BENCH_RUNS=8)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

runs=${BENCH_RUNS:-8}
limit_ms=500
need_tools xvfb-run
build_benches window_paint_bench

start_work
WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_COLOR=1 XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    unshare --net -- sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"' sh \
    "$build_dir/bin/window_paint_bench" "$runs" | tee "$work/paint.out"
median=$(value_of warm_median_ms "$work/paint.out")
start=$(value_of start_median_ms "$work/paint.out")
engine=$(value_of engine_median_ms "$work/paint.out")
call=$(value_of call_median_ms "$work/paint.out")
document=$(value_of document_median_ms "$work/paint.out")
built=$(value_of built_median_ms "$work/paint.out")
awk -v m="$median" -v s="$start" -v e="$engine" -v d="$document" -v b="$built" -v c="$call" -v l="$limit_ms" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v cores="$(nproc)" 'BEGIN {
    printf "\nfirst screen painted after asking for the window, warm start: %.1f ms = %.2f of the %d ms limit (goal <= 1.00; load %s on %d cores)\n", s, s / l, l, load, cores
    printf "  of which the web engine before it loads the page: %.1f ms; shown until painted: %.1f ms\n", e, m
    printf "  the page'"'"'s document started at %.1f ms, its scripts had run (first screen built) at %.1f ms, painted %.1f ms later\n", d, b, s - b
    if (s - e - m > 0) printf "  the page until the window is shown: %.1f ms\n", s - e - m
    else printf "  the window was shown by its timer before the page was ready (a machine too busy for the figures)\n"
    printf "  the first command call of the page after the window is shown: %.1f ms\n", c
}'
