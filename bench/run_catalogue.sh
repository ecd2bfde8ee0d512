#!/usr/bin/env bash
# The till feed at shop sizes over the real server, several sizes in one run on one throwaway
# database: the build beside its own reads, GET catalogue answered 304, from the kept body and
# rebuilt, GET bootstrap, PostgreSQL building the same JSON with json_agg, and the server's memory
# above idle beside the feed's size. Prints medians and their goals.
#
#   bench/run_catalogue.sh              (sizes 20000 300000; BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS:
#   bench/run_catalogue.sh 5000 20000    see bench_lib.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches catalogue_bench -j3
say_machine
exec "${server_cpus[@]}" "$build_dir/bin/catalogue_bench" "$@"
