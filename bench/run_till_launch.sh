#!/usr/bin/env bash
# The till program launched in the standalone role, as a person launches it: the time from starting
# the program to its window on screen, to its start screen in the window's pixels, and to the page's
# report that the shop's store server answers it; medians of the warm launches (the database made
# by the first). Runs in its own X server and network namespace.
#
#   bench/run_till_launch.sh     (BENCH_RUNS=6; TARVENEL_TILL_PROGRAM=path launches a till built already)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

runs=${BENCH_RUNS:-6}
need_tools xvfb-run
if [ -n "${TARVENEL_TILL_PROGRAM:-}" ]; then
    build_benches till_launch_bench
    program=$TARVENEL_TILL_PROGRAM
else
    build_benches till_launch_bench tarvenel-till
    program=$build_dir/bin/tarvenel-till
fi

start_work
# As root the database server runs as the postgres user, who must reach the data folder in it.
chmod 755 "$work"
WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_COLOR=1 XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
    unshare --net -- sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"' sh \
    "$build_dir/bin/till_launch_bench" "$program" "$work/data" "$work/till.log" "$runs" | tee "$work/launch.out"
shown=$(value_of shown_median_ms "$work/launch.out")
painted=$(value_of painted_median_ms "$work/launch.out")
answered=$(value_of answered_median_ms "$work/launch.out")
awk -v s="$shown" -v p="$painted" -v a="$answered" 'BEGIN {
    printf "\nwarm launch of the till: window on screen %.0f ms, start screen painted %.0f ms, the store answering the page %.0f ms after the program started\n", s, p, a
    printf "  the window on screen before its start screen: %.0f ms\n", p - s
}'
