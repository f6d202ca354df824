#!/usr/bin/env bash
# The page's request time while other local clients hold connections: the real korvane program
# (no page open, the build's camera-bridge with no camera), then GET /api/ping timed alone, with
# HELD connections whose POST body trickles in a byte a second (never whole while measured),
# and with HELD kept-alive connections left idle. Each figure is the median and the worst of
# SAMPLES requests, each on a new connection, none waiting more than 60 s. Then the same beside
# 64 clients sending requests refused on an empty Transfer-Encoding again and again, and beside
# HELD clients that ask for a 17 MB photo and never read it.
# Usage: bench/held_connections_bench.sh [BUILD_DIR] [HELD] [SAMPLES]
#   (a build with korvane and camera-bridge; defaults 100 connections, 15 samples)
set -euo pipefail
build=${1:-build}
held=${2:-100}
samples=${3:-15}
. "$(dirname "$0")/bench_lib.sh"
korvane_start python3
mkdir -p "$work/home/Desktop"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
korvane_launch "$work"
sleep 2
# A 17 MB photo for the clients that never read it.
mkdir -p "$work/photos"
{ printf '\xff\xd8\xff\xe0'; head -c 17000000 /dev/zero; printf '\xff\xd9'; } > "$work/photos/big.jpg"
timeout 900 python3 - "$url" "$held" "$samples" "$work/photos" <<'PY'
import socket, statistics, sys, threading, time, urllib.parse
url, held, samples, photos = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
u = urllib.parse.urlparse(url)
host = "Host: 127.0.0.1:%d\r\n" % u.port

def connect():
    s = socket.create_connection(("127.0.0.1", u.port))
    s.settimeout(60)
    return s

def reply(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("closed")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(rest) < length:
        rest += s.recv(65536)
    return int(head[9:12])

def page(label):
    times = []
    for _ in range(samples):
        t0 = time.monotonic()
        s = connect()
        s.sendall(("GET /api/ping HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n").encode())
        status = reply(s)
        times.append((time.monotonic() - t0) * 1000)
        s.close()
        if status != 200:
            sys.exit("%s: status %d" % (label, status))
    print("%-34s median %8.1f ms   worst %8.1f ms" % (label, statistics.median(times), max(times)))

page("alone")

conns = []
for _ in range(held):
    s = connect()
    s.sendall(("POST /api/ping HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n{").encode())
    conns.append(s)
stop = threading.Event()
def trickle():
    while not stop.wait(1):
        for s in conns:
            try:
                s.send(b" ", socket.MSG_DONTWAIT)
            except OSError:
                pass
t = threading.Thread(target=trickle)
t.start()
try:
    page("%d trickling connections" % held)
finally:
    stop.set()
    t.join()
    for s in conns:
        s.close()

conns = []
for _ in range(held):
    s = connect()
    s.sendall(("GET /api/ping HTTP/1.1\r\n" + host + "\r\n").encode())
    reply(s)
    conns.append(s)
page("%d idle kept-alive connections" % held)
for s in conns:
    s.close()

# Requests refused on an empty body header that announce a body they never send, sent again
# as soon as each is answered, 64 at a time.
def refused_loop(stop):
    while not stop.is_set():
        try:
            s = connect()
            s.sendall(("POST /api/heartbeat HTTP/1.1\r\n" + host +
                       "Transfer-Encoding:\r\nContent-Length: 100\r\n\r\n").encode())
            reply(s)
            s.close()
        except (OSError, RuntimeError):
            pass
stop = threading.Event()
loops = [threading.Thread(target=refused_loop, args=(stop,)) for _ in range(64)]
for t in loops:
    t.start()
try:
    page("64 empty Transfer-Encoding clients")
finally:
    stop.set()
    for t in loops:
        t.join()

# Clients that ask for a large photo and never read the reply.
photo_url = "/api/viewer/file?folder=%s&rel=big.jpg" % urllib.parse.quote(photos)
conns = []
for _ in range(held):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", u.port))
    s.sendall(("GET " + photo_url + " HTTP/1.1\r\n" + host + "\r\n").encode())
    conns.append(s)
time.sleep(1)
page("%d clients not reading a photo" % held)
for s in conns:
    s.close()
PY
