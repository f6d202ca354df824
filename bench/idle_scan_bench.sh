#!/usr/bin/env bash
# A large session left alone: the real korvane program (no page open, the build's camera-bridge
# with no camera) on a Master folder of N small photos in 20 folders. Prints the CPU it uses over a quiet
# stretch (from /proc, after the start-up scan and thumbnails are done) and the time from a new
# shot's rename into the Master folder until the heartbeat names it as the newest file; then the
# same for a photo copied in under its own name (from the end of the copy).
# Usage: bench/idle_scan_bench.sh [BUILD_DIR] [IDLE_SECONDS] [COUNT...]   (default 60 s; 2000 20000)
set -euo pipefail
build=${1:-build}
idle=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
(( ${#counts[@]} )) || counts=(2000 20000)
. "$(dirname "$0")/bench_lib.sh"
korvane_start convert python3 curl
convert -size 160x120 gradient:navy-orange -quality 80 "$work/t.jpg"
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
for n in "${counts[@]}"; do
  run="$work/run$n"
  home="$run/home" bin="$run/bin"
  master="$home/Desktop/Scatti_Tethering"
  mkdir -p "$master" "$bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened"\n' "$run" >"$bin/xdg-open"
  chmod +x "$bin/xdg-open"
  python3 - "$master" "$work/t.jpg" "$n" <<'PY'
import os, sys
root, src, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, "rb").read()
for i in range(n):
    d = os.path.join(root, "Batteria %d" % (i % 20))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "DSC%05d.JPG" % i), "wb").write(data)
PY
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$home" \
    TG_CAMERA_BRIDGE="$bridge" PATH="$bin:/usr/bin:/bin" \
    "$korvane" >/dev/null 2>"$run/stderr" &
  pid=$!
  for _ in $(seq 600); do [ -s "$run/opened" ] && break; sleep 0.1; done
  url=$(grep -m1 '^http' "$run/opened") || { echo "korvane did not start"; cat "$run/stderr"; exit 1; }
  url=${url%/}
  # Start-up work (the first scan, 500 thumbnails, six previews) ends before the quiet stretch.
  want=$(( n < 500 ? n : 500 ))
  for _ in $(seq 1200); do
    have=$(ls "$master/.torchnadgirth_cache" 2>/dev/null | grep -c _thumb || true)
    (( have >= want )) && break
    sleep 0.25
  done
  sleep 5
  c0=$(cpu_ticks "$pid"); t0=$(date +%s%N)
  sleep "$idle"
  c1=$(cpu_ticks "$pid"); t1=$(date +%s%N)
  cpu=$(awk -v c=$(( c1 - c0 )) -v hz="$hz" -v ns=$(( t1 - t0 )) 'BEGIN { printf "%.2f", 100 * c / hz / (ns / 1e9) }')
  # Ten new shots, each renamed into a folder at a random moment of the scan rhythm.
  latencies=$(python3 - "$url" "$master" "$work/t.jpg" <<'PY'
import http.client, json, os, random, shutil, sys, time, urllib.parse
url, master, src = sys.argv[1], sys.argv[2], sys.argv[3]
u = urllib.parse.urlparse(url)
conn = http.client.HTTPConnection(u.hostname, u.port)
def newest():
    global conn
    for _ in range(3):
        try:
            conn.request("POST", "/api/heartbeat", body="{}",
                         headers={"Content-Type": "application/json"})
            return json.loads(conn.getresponse().read())["newest_file"]
        except (http.client.HTTPException, OSError):
            conn.close()
            conn = http.client.HTTPConnection(u.hostname, u.port)
    raise SystemExit("heartbeat failed")
for k in range(20):
    time.sleep(random.uniform(0.3, 0.6))
    folder = os.path.join(master, "Batteria %d" % (k % 20))
    name = "NEW%02d.JPG" % k
    if k < 10:
        tmp = os.path.join(folder, ".incoming.tmp")
        shutil.copyfile(src, tmp)
        start = time.monotonic()
        os.rename(tmp, os.path.join(folder, name))
    else:
        shutil.copyfile(src, os.path.join(folder, name))
        start = time.monotonic()
    while not newest().endswith(name):
        time.sleep(0.002)
    print("%s %.0f" % ("rename" if k < 10 else "copy", (time.monotonic() - start) * 1000))
PY
)
  for how in rename copy; do
    ms=$(printf '%s\n' "$latencies" | awk -v h=$how '$1 == h { print $2 }')
    med=$(printf '%s\n' $ms | median)
    max=$(printf '%s\n' $ms | sort -n | tail -n 1)
    printf '%6d photos: idle CPU %5s %% of a core over %s s | %-6s listed after %s ms (median of 10), %s ms at most\n' \
      "$n" "$cpu" "$idle" "$how" "$med" "$max"
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
done
