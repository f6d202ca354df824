#!/usr/bin/env bash
# One delete and one move out of the Master folder, as the page asks for them, in sessions of
# 200, 1,000 and 5,000 photos: the real korvane program (no page open, the build's camera-bridge
# with no camera), the reply time of /api/photos/delete and of a move by
# /api/viewer/export-selected to another folder, median of RUNS each. Each reply is checked: the
# photo is gone from disk and from the state's list at once.
# The photos are hard links of one 1.2 MB JPEG (the disk holds one copy; every name is read as a
# photo of its own), so the figures are those of a warm page cache.
# Usage: bench/delete_bench.sh [BUILD_DIR] [RUNS] [SIZES...]
#   (a Release build with korvane and camera-bridge; defaults 5 runs, 200 1000 5000)
set -euo pipefail
build=${1:-build}
runs=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
(( ${#sizes[@]} )) || sizes=(200 1000 5000)
. "$(dirname "$0")/bench_lib.sh"
korvane_start convert python3
convert -size 1600x1066 plasma:fractal -seed 7 -attenuate 0.6 +noise Gaussian -quality 95 \
  "$work/base.jpg"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
echo "photo: $(( $(stat -c %s "$work/base.jpg") / 1024 )) KB"
for n in "${sizes[@]}"; do
  run="$work/run$n"
  master="$run/home/Desktop/Scatti_Tethering"
  mkdir -p "$master" "$run/moved"
  python3 -c 'import os, sys
for i in range(1, int(sys.argv[3]) + 1): os.link(sys.argv[1], "%s/DSC%05d.jpg" % (sys.argv[2], i))' \
    "$work/base.jpg" "$master" "$n"
  korvane_launch "$run"
  python3 - "$url" "$master" "$run/moved" "$n" "$runs" <<'PY'
import http.client, json, os, statistics, sys, time, urllib.parse
url, master, moved, n, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
u = urllib.parse.urlparse(url)
def call(method, path, body=None):
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=300)
    conn.request(method, path, json.dumps(body) if body is not None else None,
                 {"Content-Type": "application/json"})
    reply = json.loads(conn.getresponse().read())
    conn.close()
    return reply
def listed():
    return {p["rel_path"] for p in call("GET", "/api/state")["photos"]}
for _ in range(1200):
    if len(listed()) == n: break
    time.sleep(0.25)
else:
    sys.exit("the session never listed %d photos" % n)
time.sleep(2)  # the first thumbnails settle
names = sorted(listed())
def timed(label, path, body_of, gone):
    times = []
    for k in range(runs):
        name = names.pop()
        t0 = time.monotonic()
        reply = call("POST", path, body_of(name))
        times.append(time.monotonic() - t0)
        if not reply.get("ok"): sys.exit("%s %s: %s" % (label, name, reply))
        if os.path.exists(os.path.join(master, name)): sys.exit("%s left %s on disk" % (label, name))
        if name in listed(): sys.exit("%s left %s in the state" % (label, name))
        if not gone(name): sys.exit("%s: %s not where it should be" % (label, name))
    print("%5d photos: %-6s median %6.3f s (min %.3f, max %.3f)" %
          (n, label, statistics.median(times), min(times), max(times)))
timed("delete", "/api/photos/delete", lambda name: {"files": [name]}, lambda name: True)
timed("move", "/api/viewer/export-selected",
      lambda name: {"folder": master, "files": [name], "dest_dir": moved, "move": True},
      lambda name: os.path.exists(os.path.join(moved, name)))
PY
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
  rm -rf "$run"
done
