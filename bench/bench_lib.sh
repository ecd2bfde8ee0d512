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

# The headless store server the benchmark runs, in $server: TARVENEL_STORE_SERVER when it names a
# binary built already, else the one built with the benchmarks.
store_server() {
    if [ -n "${TARVENEL_STORE_SERVER:-}" ]; then
        server=$TARVENEL_STORE_SERVER
    else
        build_benches tarvenel-store
        server=$build_dir/bin/tarvenel-store
    fi
}

# The cores the server under test (with the database it runs) and the loads that drive it are
# pinned to: BENCH_SERVER_CPUS and BENCH_CLIENT_CPUS, taskset lists such as 0-3 and 4-5; unset,
# nothing is pinned. "${server_cpus[@]}" and "${client_cpus[@]}" go before a command (exec and $!
# then still name the program). A bench whose client runs inside it (reports, catalogue) starts on
# the server's cores and moves its client thread to the clients' own.
server_cpus=()
client_cpus=()
if [ -n "${BENCH_SERVER_CPUS:-}" ]; then server_cpus=(taskset -c "$BENCH_SERVER_CPUS"); fi
if [ -n "${BENCH_CLIENT_CPUS:-}" ]; then client_cpus=(taskset -c "$BENCH_CLIENT_CPUS"); fi

# One line of the machine's state beside the figures: its load and cores, and the pinning.
say_machine() {
    echo "load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; server on cores ${BENCH_SERVER_CPUS:-any}," \
        "clients on cores ${BENCH_CLIENT_CPUS:-any}"
}
