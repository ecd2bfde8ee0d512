#!/usr/bin/env bash
# The till feed at shop sizes: GET catalogue and GET bootstrap over the real server beside
# PostgreSQL building the same JSON with json_agg, in one run on one throwaway database. Prints
# medians and their ratios to json_agg.
#
#   bench/run_catalogue.sh              (sizes 20000 300000)
#   bench/run_catalogue.sh 5000 20000
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches catalogue_bench -j3
"$build_dir/bin/catalogue_bench" "$@"
