#!/usr/bin/env bash
# A take and a restore through their routes on the real HTTP server, on a shop of 1,000,000 stock
# movements and 365,000 bills, each beside the same work done directly with the PostgreSQL tools.
# Prints the medians of 3 in milliseconds and direct/route (each must be at least 0.9).
#
#   bench/run_backup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches backup_bench
"$build_dir/bin/backup_bench"
