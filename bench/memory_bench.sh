#!/usr/bin/env bash
# Memory after a burst of requests: the real korvane program (no page open, the build's
# camera-bridge with no camera) on a Master folder of 24 MP photos, then CLIENTS clients asking
# for watermarked stage previews (each rendered anew) and the state, REQUESTS
# requests in all, none waiting more than 120 s and the burst no more than 10 minutes. Prints
# the resident size at rest before the burst, its peak during the burst, and at rest 5 s and 30 s
# after it.
# Usage: bench/memory_bench.sh [BUILD_DIR] [REQUESTS] [CLIENTS] [PHOTOS]
#   (a Release build with korvane and camera-bridge; defaults 400 requests, 20 clients, 24 photos)
set -euo pipefail
build=${1:-build}
requests=${2:-400}
clients=${3:-20}
photos=${4:-24}
. "$(dirname "$0")/bench_lib.sh"
korvane_start convert jpegtran python3
master="$work/home/Desktop/Scatti_Tethering"
mkdir -p "$master"
make_photos "$work" "$photos" "$master"
rss_mb() { awk '/^VmRSS/ { printf "%d", $2 / 1024 }' "/proc/$1/status"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
korvane_launch "$work"
# Start-up work (the first scan, the thumbnails, six previews) ends before the first figure.
for _ in $(seq 1200); do
  have=$(ls "$master/.torchnadgirth_cache" 2>/dev/null | grep -c _thumb || true)
  (( have >= photos )) && break
  sleep 0.25
done
sleep 5
idle=$(rss_mb "$pid")
( peak=0
  while kill -0 "$pid" 2>/dev/null && [ ! -e "$work/done" ]; do
    m=$(rss_mb "$pid"); (( m > peak )) && peak=$m && echo "$peak" >"$work/peak"
    sleep 0.2
  done ) &
sampler=$!
timeout 600 python3 - "$url" "$master" "$requests" "$clients" <<'PY'
import concurrent.futures, http.client, os, sys, urllib.parse
url, master, total, clients = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
u = urllib.parse.urlparse(url)
names = sorted(n for n in os.listdir(master) if n.endswith(".jpg"))
def one(i):
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=120)
    if i % 5 == 4:
        conn.request("GET", "/api/state")
    else:
        # A watermark text of its own: every request renders, none comes from the cache.
        q = urllib.parse.urlencode({"rel": names[i % len(names)], "preset": "low", "wm": "1",
                                    "wm_text": "Gara %d" % i})
        conn.request("GET", "/api/photo/enhance-preview?" + q)
    status = conn.getresponse().status
    conn.close()
    return status
with concurrent.futures.ThreadPoolExecutor(clients) as pool:
    statuses = list(pool.map(one, range(total)))
bad = [s for s in statuses if s != 200]
if bad: sys.exit("%d of %d requests failed" % (len(bad), total))
PY
touch "$work/done"; wait "$sampler" 2>/dev/null || true
peak=$(cat "$work/peak" 2>/dev/null || echo "$idle")
sleep 5; after5=$(rss_mb "$pid")
sleep 25; after30=$(rss_mb "$pid")
threads=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status")
printf 'resident MB: at rest %d | peak %d | 5 s after %d | 30 s after %d (%d requests, %d clients, %d threads left)\n' \
  "$idle" "$peak" "$after5" "$after30" "$requests" "$clients" "$threads"
