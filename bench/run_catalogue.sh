#!/usr/bin/env bash
# The till feed at shop sizes: GET catalogue and GET bootstrap over the real server beside
# PostgreSQL building the same JSON with json_agg, in one run on one throwaway database. Prints
# medians and their ratios to json_agg.
#
#   bench/run_catalogue.sh              (sizes 20000 300000)
#   bench/run_catalogue.sh 5000 20000
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TARVENEL_BUILD_DIR:-build-bench}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.cache/ccache}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=ON >/dev/null
cmake --build "$build_dir" --target catalogue_bench -j3
"$build_dir/bin/catalogue_bench" "$@"
