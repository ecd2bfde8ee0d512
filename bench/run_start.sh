#!/usr/bin/env bash
# The store server's start against its limits: the time from starting the program to its first
# health answer, on a fresh data folder (cold: the cluster made and every migration applied) and on
# the same folder again after a clean stop (warm). Best and median of the runs of each, as ratios
# to the limits: 1.5 s cold, 0.2 s warm. The server runs with --no-announce on a port of its own.
#
# With BENCH_BASELINE_SERVER naming another build of the server (an earlier commit's), each round
# also starts that one, right after this one and on folders of its own, so that both meet the same
# moments of a busy machine; its figures follow, then the medians of this one over the baseline's.
#
#   bench/run_start.sh      (BENCH_RUNS=5; TARVENEL_STORE_SERVER=path uses a binary built already;
#                            BENCH_BASELINE_SERVER=path)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

runs=${BENCH_RUNS:-5}
cold_limit_ms=1500
warm_limit_ms=200

need_tools python3
store_server

start_work
# As root the database server runs as the postgres user, who must reach the data folders in it.
chmod 755 "$work"

# One start over a data folder: the milliseconds from starting the program to the first health
# answer, then a SIGTERM and a wait for the program (its database stops with it). The client is one
# process that is running already: it starts the server, reads its log for the port and asks
# for health over a bare socket, so that no sed or curl of ours has to start while the clock runs.
python3 - "$runs" "$work" "$cold_limit_ms" "$warm_limit_ms" "$server" ${BENCH_BASELINE_SERVER:+"$BENCH_BASELINE_SERVER"} <<'EOF'
import os, re, signal, socket, statistics, subprocess, sys, time

def health_answered(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
            return reply.startswith(b"HTTP/1.1 200")
    except OSError:
        return False

def one_start(server, data):
    env = dict(os.environ, TARVENEL_DATA_DIR=data)
    started = time.monotonic()
    p = subprocess.Popen([server, "--port", "0", "--no-announce"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    said, port = [], None
    for line in p.stdout:
        said.append(line)
        found = re.search(rb"shop running on port (\d+)", line)
        if found:
            port = int(found.group(1))
            break
    if port is None:
        p.wait()
        sys.exit(f"{server} ended before it answered:\n" + b"".join(said).decode(errors="replace"))
    while not health_answered(port):
        time.sleep(0.002)
    answered = time.monotonic()
    p.send_signal(signal.SIGTERM)
    p.communicate()
    return round((answered - started) * 1000)

runs, work, cold_limit, warm_limit = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
servers = sys.argv[5:]
cold = {s: [] for s in servers}
warm = {s: [] for s in servers}
for i in range(1, runs + 1):
    for k, server in enumerate(servers):
        data = os.path.join(work, f"data-{k}-{i}")
        # A fresh folder first (cold), then the same folder again after its clean stop (warm).
        cold[server].append(one_start(server, data))
        warm[server].append(one_start(server, data))

def report(name, limit, times):
    best, median = min(times), statistics.median(times)
    print(f"{name}: runs {' '.join(map(str, times))} ms; best {best} ms = {best / limit:.2f} of {limit} ms; "
          f"median {median:.0f} ms = {median / limit:.2f} of {limit} ms")

for k, server in enumerate(servers):
    if k == 1:
        print(f"baseline {server}:")
    report("cold start to the first health answer", cold_limit, cold[server])
    report("warm start to the first health answer", warm_limit, warm[server])
if len(servers) == 2:
    this, base = servers
    for name, times in (("cold", cold), ("warm", warm)):
        ratio = statistics.median(times[this]) / statistics.median(times[base])
        print(f"{name} start median, this ÷ baseline: {ratio:.2f}")
EOF
