#!/usr/bin/env bash
# A 200-line basket worked on step by step in the pricing engine's WebAssembly module (node) beside
# the same steps priced natively by the same C++ (pricing_bench), in one run: each step a scan, a
# change of quantity, a line or bill discount given or taken off, or a void, then the basket priced.
# The limit: at most twice the native time per priced step, for the module and for the page's call,
# the binding that keeps the basket in the module, sends it the lines that changed and reads back
# the amounts that changed: in node and in a page of headless Chromium.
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
# figure is the median of the runs.
runs=${BENCH_RUNS:-5}
for run in $(seq 1 "$runs"); do
    "$build_dir/bin/pricing_bench" "$work/basket.slots" "$iterations" >"$work/native.$run.out"
    # Chromium too, in a network namespace with only loopback.
    (cd web && TARVENEL_WASM_DIR="$(cd "../$build_dir" 2>/dev/null && pwd || echo "$build_dir")/wasm" \
        sh test/run-isolated.sh npx vite-node ../bench/pricing_wasm_bench.ts "$work/basket.slots" "$iterations") >"$work/wasm.$run.out"
    for figure in totals steps_sum; do
        native_value=$(value_of $figure "$work/native.$run.out")
        wasm_value=$(value_of $figure "$work/wasm.$run.out")
        if [ "$native_value" != "$wasm_value" ]; then
            echo "the module's $figure $wasm_value differ from the native $native_value" >&2
            exit 1
        fi
    done
done
# The median of the runs (the upper one of an even count).
median() { for run in $(seq 1 "$runs"); do value_of "$1" "$work/$2.$run.out"; done | sort -n | sed -n "$((runs / 2 + 1))p"; }

# Each run's median of 41 rounds and its fastest round; of those, the median of the runs.
awk -v lines="$(value_of lines "$work/native.1.out")" -v runs="$runs" -v machine="load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" \
    -v native="$(median native_ns native)" -v native_f="$(median native_fastest_ns native)" \
    -v wasm="$(median wasm_ns wasm)" -v wasm_f="$(median wasm_fastest_ns wasm)" \
    -v binding="$(median binding_ns wasm)" -v binding_f="$(median binding_fastest_ns wasm)" \
    -v page_wasm="$(median page_wasm_ns wasm)" -v page_wasm_f="$(median page_wasm_fastest_ns wasm)" \
    -v page="$(median page_ns wasm)" -v page_f="$(median page_fastest_ns wasm)" -v chromium="$(value_of chromium "$work/wasm.1.out")" '
BEGIN {
    printf "a basket of %d lines, the same totals at every step natively and in the module; median of %d runs, %s\n", lines, runs, machine
    printf "%-40s %10s %10s %12s %10s\n", "per priced step", "us median", "of native", "us fastest", "of native"
    printf "%-40s %10.2f %10s %12.2f %10s\n", "native C++ (C interface)", native / 1000, "1.00", native_f / 1000, "1.00"
    printf "%-40s %10.2f %10.2f %12.2f %10.2f   (limit <= 2.00)\n", "WebAssembly module in node", wasm / 1000,
        wasm / native, wasm_f / 1000, wasm_f / native_f
    printf "%-40s %10.2f %10.2f %12.2f %10.2f   (limit <= 2.00)\n", "the page'"'"'s call through its binding, node", binding / 1000,
        binding / native, binding_f / 1000, binding_f / native_f
    printf "%-40s %10.2f %10.2f %12.2f %10.2f\n", "WebAssembly module in Chromium " chromium, page_wasm / 1000,
        page_wasm / native, page_wasm_f / 1000, page_wasm_f / native_f
    printf "%-40s %10.2f %10.2f %12.2f %10.2f   (limit <= 2.00)\n", "the page'"'"'s call in Chromium", page / 1000,
        page / native, page_f / 1000, page_f / native_f
}'
