# Shell helpers of the benchmark scripts that start a bench binary and read what it prints.

# A scratch folder in $work and the list $pids of the processes started: on exit they are ended
# and the folder removed.
start_work() {
    work=$(mktemp -d)
    pids=()
    trap end_work EXIT
}
end_work() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

# Waits until a line "name=value" shows up in the file and prints the value.
value_of() {
    local name=$1 file=$2
    for _ in $(seq 1 600); do
        if grep -q "^$name=" "$file"; then
            sed -n "s/^$name=//p" "$file" | head -n 1
            return
        fi
        sleep 0.2
    done
    echo "no $name in $file:" >&2
    cat "$file" >&2
    exit 1
}

# Installs with apt-get whichever of the named programs is missing.
need_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "installing $tool" >&2
            apt-get update -qq
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool" >/dev/null
        fi
    done
}

# Configures a Release build with the benchmarks in $build_dir (TARVENEL_BUILD_DIR, build-bench by
# default) and builds the targets named, with any build options after them.
build_benches() {
    build_dir=${TARVENEL_BUILD_DIR:-build-bench}
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENEL_BENCH=ON >/dev/null
    cmake --build "$build_dir" --target "$@"
}
