#!/usr/bin/env bash
# Request bodies against their memory limit, on the headless store server (demo shop, loopback,
# --no-announce): its resident memory idle, then with 10,000 connections that each declare a
# 2,000,000-byte body for POST /v1/auth/sign-in and send one byte of it, then with 2,000 that each
# send 1.9 MB of such a body, and after all of them closed. Health is asked every 0.2 s throughout;
# each figure is reported as a ratio to the limit of idle + 300 MB, with the health checks that
# failed.
#
#   bench/run_body_memory.sh   (BENCH_STALLED=10000 BENCH_SENDERS=2000; TARVENEL_STORE_SERVER=path
#                               uses a binary built already)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh

stalled=${BENCH_STALLED:-10000}
senders=${BENCH_SENDERS:-2000}
limit_mib=300

need_tools curl python3
store_server

start_work
# As root the database server runs as the postgres user, who must reach the data folders in it.
chmod 755 "$work"
TARVENEL_DATA_DIR=$work/data "$server" --port 0 --no-announce >"$work/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
port=""
for _ in $(seq 1 600); do
    port=$(sed -n 's/.*shop running on port \([0-9]*\).*/\1/p' "$work/server.out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.out" >&2; exit 1; }
curl -sf -X POST "http://127.0.0.1:$port/v1/setup/demo" >/dev/null

python3 - "$port" "$server_pid" "$stalled" "$senders" "$limit_mib" <<'EOF'
import resource, socket, sys, threading, time, urllib.request

port, pid, stalled, senders, limit_mib = (int(a) for a in sys.argv[1:])
resource.setrlimit(resource.RLIMIT_NOFILE, resource.getrlimit(resource.RLIMIT_NOFILE)[1:] * 2)

def resident_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024

failed = 0
asked = 0
stop = False
def ask_health():
    global failed, asked
    while not stop:
        asked += 1
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/v1/health", timeout=2) as r:
                if r.status != 200:
                    failed += 1
        except Exception:
            failed += 1
        time.sleep(0.2)
health = threading.Thread(target=ask_health)
health.start()

def head(length):
    return (f"POST /v1/auth/sign-in HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()

idle = resident_mib()
peak = idle
open_sockets = []
for i in range(stalled):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(head(2_000_000) + b"{")
    open_sockets.append(s)
    if i % 500 == 0:
        peak = max(peak, resident_mib())
time.sleep(2)
with_stalled = resident_mib()
peak = max(peak, with_stalled)
for s in open_sockets:
    s.close()
open_sockets.clear()

piece = b"x" * 65536
body = 1_900_000
lock = threading.Lock()
def send_most_of_a_body(_):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(10)
    try:
        s.sendall(head(2_000_000))
        sent = 0
        while sent < body:
            n = min(len(piece), body - sent)
            s.sendall(piece[:n])
            sent += n
    except OSError:
        pass  # refused for want of room and closed: the bound at work
    with lock:
        open_sockets.append(s)
from concurrent.futures import ThreadPoolExecutor
with ThreadPoolExecutor(max_workers=200) as senders_pool:
    running = senders_pool.map(send_most_of_a_body, range(senders))
    watching = True
    def watch():
        global peak
        while watching:
            peak = max(peak, resident_mib())
            time.sleep(0.2)
    watcher = threading.Thread(target=watch)
    watcher.start()
    list(running)
    watching = False
    watcher.join()
time.sleep(2)
with_senders = resident_mib()
peak = max(peak, with_senders)
for s in open_sockets:
    s.close()
open_sockets.clear()
time.sleep(3)
after = resident_mib()
stop = True
health.join()

limit = idle + limit_mib
def line(name, mib):
    print(f"{name}: {mib:.0f} MiB resident = {(mib - idle) / limit_mib:.2f} of the {limit_mib} MiB above idle "
          f"({mib / limit:.2f} of idle + {limit_mib} MiB)")
print(f"idle: {idle:.0f} MiB resident")
line(f"{stalled} connections with one byte of a declared 2,000,000", with_stalled)
line(f"{senders} connections with 1.9 MB sent", with_senders)
line("the highest seen", peak)
line("after they all closed", after)
print(f"health: {asked - failed} of {asked} checks answered 200")
EOF
