#!/usr/bin/env bash
# Sign-ins of one account all at once over the real server, against their limits: none answered
# 500, every request of a guarded route asked meanwhile answered 200, and a wrong PIN counted
# exactly up to the lock (5 failures); with the time until all are answered and the guarded
# route's median and slowest answer beside its idle one. Exits non-zero when a limit is missed.
#
#   bench/run_signin.sh            (BENCH_SIGN_INS=100 BENCH_ROUNDS=3)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

build_benches signin_bench
"$build_dir/bin/signin_bench"
