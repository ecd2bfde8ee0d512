#!/usr/bin/env bash
# A take and a restore on a shop of 1,000,000 stock movements, each beside the same work done
# directly with the PostgreSQL tools. Prints the medians of 3 in milliseconds and direct/ours.
#
#   bench/run_backup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TARVENEL_BUILD_DIR:-build-bench}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.cache/ccache}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=ON >/dev/null
cmake --build "$build_dir" --target backup_bench
"$build_dir/bin/backup_bench"
