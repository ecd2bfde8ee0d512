#!/usr/bin/env bash
# A 200-line basket priced in the pricing engine's WebAssembly module (node) beside the same
# basket priced natively by the same C++ (pricing_bench), in one run. The limit: at most twice the
# native time, for the module and for the page's call, the binding that fills the work area from
# line records and reads every line's amounts back: in node and in a page of headless Chromium.
#
#   bench/run_pricing.sh           (BENCH_ITERATIONS=20000 BENCH_RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

iterations=${BENCH_ITERATIONS:-20000}
build_benches pricing_bench tarvenel_pricing_wasm -j3
if [ ! -d web/node_modules ]; then (cd web && npm ci --no-audit --no-fund >/dev/null); fi

start_work
# Native and module runs alternate, so that both meet the same load of a shared machine; each
# figure is the best of the runs.
runs=${BENCH_RUNS:-5}
for run in $(seq 1 "$runs"); do
    "$build_dir/bin/pricing_bench" "$work/basket.slots" "$iterations" >"$work/native.$run.out"
    # Chromium too, in a network namespace with only loopback.
    (cd web && TARVENEL_WASM_DIR="$(cd "../$build_dir" 2>/dev/null && pwd || echo "$build_dir")/wasm" \
        sh test/run-isolated.sh npx vite-node ../bench/pricing_wasm_bench.ts "$work/basket.slots" "$iterations") >"$work/wasm.$run.out"
    native_totals=$(value_of totals "$work/native.$run.out")
    wasm_totals=$(value_of totals "$work/wasm.$run.out")
    if [ "$native_totals" != "$wasm_totals" ]; then
        echo "the module's totals $wasm_totals differ from the native $native_totals" >&2
        exit 1
    fi
done
best() { for run in $(seq 1 "$runs"); do value_of "$1" "$work/$2.$run.out"; done | sort -n | head -n 1; }

# Medians of 41 rounds, and the fastest round of each, the best of the runs for both: on a
# machine shared with other work the fastest round is the steadier figure.
awk -v lines="$(value_of lines "$work/native.1.out")" -v runs="$runs" \
    -v native="$(best native_ns native)" -v native_f="$(best native_fastest_ns native)" \
    -v wasm="$(best wasm_ns wasm)" -v wasm_f="$(best wasm_fastest_ns wasm)" \
    -v binding="$(best binding_ns wasm)" -v binding_f="$(best binding_fastest_ns wasm)" \
    -v page="$(best page_ns wasm)" -v page_f="$(best page_fastest_ns wasm)" -v chromium="$(value_of chromium "$work/wasm.1.out")" '
BEGIN {
    printf "a basket of %d lines, the same totals natively and in the module; best of %d runs each\n", lines, runs
    printf "%-40s %10s %10s %12s %10s\n", "", "us median", "of native", "us fastest", "of native"
    printf "%-40s %10.2f %10s %12.2f %10s\n", "native C++ (C interface)", native / 1000, "1.00", native_f / 1000, "1.00"
    printf "%-40s %10.2f %10.2f %12.2f %10.2f   (limit <= 2.00)\n", "WebAssembly module in node", wasm / 1000,
        wasm / native, wasm_f / 1000, wasm_f / native_f
    printf "%-40s %10.2f %10.2f %12.2f %10.2f   (limit <= 2.00)\n", "the page'"'"'s call through its binding, node", binding / 1000,
        binding / native, binding_f / 1000, binding_f / native_f
    printf "%-40s %10.2f %10.2f %12.2f %10.2f   (limit <= 2.00)\n", "the same in a page of Chromium " chromium, page / 1000,
        page / native, page_f / 1000, page_f / native_f
}'
