#!/usr/bin/env bash
# The printer scan with no IPv4 address to scan from answers its empty list at once: the time from
# the call to the answer, median and slowest of the runs, against the limit of 100 ms. Runs in a
# network namespace of its own with only loopback up, so there is no address to scan from.
#
#   bench/run_scan_empty.sh          (BENCH_RUNS=20)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

runs=${BENCH_RUNS:-20}
limit_ms=100
build_benches scan_empty_bench

start_work
unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$build_dir/bin/scan_empty_bench" "$runs" |
    tee "$work/scan.out"
median=$(value_of median_ms "$work/scan.out")
slowest=$(value_of slowest_ms "$work/scan.out")
awk -v m="$median" -v s="$slowest" -v l="$limit_ms" 'BEGIN {
    printf "\nempty scan answered: median %.2f ms = %.3f of the %d ms limit, slowest %.2f ms = %.3f (goal <= 1.00)\n",
        m, m / l, l, s, s / l
}'
