#!/usr/bin/env bash
# A 1 GiB sparse backup file copied to Google Drive against the loopback fake of Google (in a
# child process of its own). Prints each run's RSS growth, the largest against the 64 MiB limit
# (the ratio must stay below 1), the median throughput, and what the fake kept of the bodies.
#
#   bench/run_drive_upload.sh            (BENCH_RUNS=3)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches drive_upload_bench
"$build_dir/bin/drive_upload_bench"
