#!/usr/bin/env bash
# The page's heartbeat where the kernel's socket table cannot be asked for one socket (a kernel
# without socket diagnostics: a preloaded stand-in refuses those sockets, so Korvane reads the
# text tables /proc/net/tcp and tcp6 to learn who is at the other end of a connection). Another
# account (nobody, when run as root; else this one) holds SOCKETS loopback sockets and floods
# Korvane with connections it closes at once, from FLOODERS threads. Measured: GET /api/ping
# from the operator, each on a new connection, SAMPLES times, first alone and then during the
# flood; printed as median and worst in seconds (none waits more than 60 s): the reply from the
# moment the connection is made (what Korvane takes: accepting it, judging its peer, serving
# it), and the connect apart (the kernel's, which a flood that runs out of loopback ports slows
# for every program alike).
# Usage: bench/peer_table_flood_bench.sh [BUILD_DIR] [SOCKETS] [SAMPLES] [FLOODERS]
#   (a build with korvane and camera-bridge; defaults 18000 sockets, 20 samples, 8 flooders)
set -euo pipefail
build=${1:-build}
sockets=${2:-18000}
samples=${3:-20}
flooders=${4:-8}
. "$(dirname "$0")/bench_lib.sh"
korvane_start python3 cc
mkdir -p "$work/home/Desktop"

cat >"$work/no_sock_diag.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/netlink.h>
#include <sys/socket.h>
int socket(int domain, int type, int protocol) {
  static int (*real)(int, int, int);
  if (!real) real = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  if (domain == AF_NETLINK && protocol == NETLINK_SOCK_DIAG) {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  return real(domain, type, protocol);
}
C
cc -shared -fPIC -O2 -o "$work/no_sock_diag.so" "$work/no_sock_diag.c" -ldl

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
# A sanitizer build lets the stand-in come before its runtime.
export LD_PRELOAD="$work/no_sock_diag.so" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
korvane_launch "$work"
unset LD_PRELOAD
sleep 2
port=${url##*:}

heartbeat() {
  python3 - "$port" "$samples" <<'PY'
import socket, statistics, sys, time
port, samples = int(sys.argv[1]), int(sys.argv[2])
connects, replies = [], []
for _ in range(samples):
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    connected = time.monotonic()
    s.sendall(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    connects.append(connected - start)
    replies.append(time.monotonic() - connected)
    time.sleep(0.2)
print("reply median %.3f s, worst %.3f s (connect median %.3f s, worst %.3f s)" % (
    statistics.median(replies), max(replies), statistics.median(connects), max(connects)))
PY
}

echo "heartbeat alone:        $(heartbeat)"

python3 - "$port" "$sockets" "$flooders" >"$work/flood.log" 2>&1 <<'PY' &
import os, resource, socket, sys, threading
import encodings.idna  # loaded before the account changes: it may not read this one's modules
port, count, flooders = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = count + 256 if hard == resource.RLIM_INFINITY else min(count + 256, hard)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))
if os.geteuid() == 0:
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4096)
held = []
for _ in range(count // 2):
    c = socket.create_connection(listener.getsockname())
    s, _ = listener.accept()
    held += [c, s]
print("ready", len(held), flush=True)

def flood():
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            s.send(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
            s.close()
        except OSError:
            pass

for _ in range(flooders):
    threading.Thread(target=flood, daemon=True).start()
threading.Event().wait()
PY
flood=$!
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; kill "$flood" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

for i in $(seq 600); do grep -q '^ready' "$work/flood.log" && break; sleep 0.5; done
grep -q '^ready' "$work/flood.log" || { echo "the other account's sockets were not made"; cat "$work/flood.log"; exit 1; }
sleep 3
echo "socket table entries:   $(($(wc -l </proc/net/tcp) + $(wc -l </proc/net/tcp6) - 2))"
echo "heartbeat in the flood: $(heartbeat)"
echo "socket table entries:   $(($(wc -l </proc/net/tcp) + $(wc -l </proc/net/tcp6) - 2))"
