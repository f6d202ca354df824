#!/usr/bin/env bash
# The time from a confirmed quit to the program's end while a job of 24 MP photos runs: the real
# korvane program (no page open, the build's camera-bridge with no camera), PHOTOS photos in its
# Master folder, their thumbnails made first. For each job (none, for the quit alone; the proofs
# export, the 2000-pixel copies, the studio batch, the folder batch) and each of RUNS runs: a
# fresh program, the job started, WARM seconds of work (its workers each hold a photo), then
# /api/shutdown {"force":true}; timed from that request until the process has ended (the route's
# own 0.15 s before it quits included). Prints the median and largest time, and each run's exit
# status and outputs (with any temporaries left and forced ends).
# Usage: bench/quit_during_export.sh [BUILD_DIR] [PHOTOS] [RUNS] [WARM]
#   (a Release build with korvane and camera-bridge; defaults 48 photos, 3 runs, 1.5 s)
set -euo pipefail
build=${1:-build}
photos=${2:-48}
runs=${3:-3}
warm=${4:-1.5}
. "$(dirname "$0")/bench_lib.sh"
korvane_start convert jpegtran python3
master="$work/Master"
mkdir -p "$master"
make_photos "$work" "$photos" "$master"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors, $photos photos of 24 MP"
printf '%-14s %10s %10s  %s\n' job "median s" "max s" "status / outputs per run"
for job in none provini 2000 studio folder; do
  times=() notes=""
  for r in $(seq "$runs"); do
    run="$work/$job-$r"
    out="$run/out"
    mkdir -p "$out"
    korvane_launch "$run"
    # The job starts, runs WARM seconds, and the quit is confirmed; the script prints the
    # moment of the request (seconds since the epoch).
    t0=$(python3 - "$url" "$job" "$master" "$out" "$warm" <<'PY'
import http.client, json, os, sys, time, urllib.parse
url, job, master, out, warm = sys.argv[1:6]
u = urllib.parse.urlparse(url)
def post(path, body):
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=300)
    conn.request("POST", path, json.dumps(body), {"Content-Type": "application/json"})
    reply = json.loads(conn.getresponse().read() or b"{}")
    conn.close()
    return reply
post("/api/set-folders", {"cartella_remote": master, "cartella_2000": out + "/c2000",
                          "cartella_provini": out + "/provini"})
post("/api/rescan", {})
# The first scan's thumbnails are made before the job starts, so the quit waits for the job only.
cache = master + "/.torchnadgirth_cache"
for _ in range(3000):
    names = os.listdir(cache) if os.path.isdir(cache) else []
    if sum("_thumb" in n for n in names) >= sum(n.endswith(".jpg") for n in os.listdir(master)):
        break
    time.sleep(0.1)
if job == "provini":
    r = post("/api/export/provini", {"export_all": True})
elif job == "2000":
    r = post("/api/export/jpeg2000", {"export_all": True})
elif job == "studio":
    post("/api/wm/add-paths", {"paths": [master], "recursive": False})
    r = post("/api/wm/export", {"job": {"targetPx": 600, "maxKb": 60, "outputDir": out + "/studio"},
                                "openWhenDone": False})
elif job == "none":
    r = {"ok": True}
else:
    r = post("/api/watermark/batch", {"src_dir": master, "dst_dir": out + "/folder",
                                      "recursive": False})
if not r.get("ok"):
    sys.exit("%s did not start: %s" % (job, r))
time.sleep(float(warm))
t0 = time.time()
r = post("/api/shutdown", {"force": True})
if not r.get("ok"):
    sys.exit("quit refused: %s" % r)
print("%.3f" % t0)
PY
)
    status=0
    wait "$pid" || status=$?
    t1=$(date +%s.%N)
    pid=
    made=$(find "$out" -type f -name '*.jpg' | wc -l)
    left=$(find "$out" -type f -name '.*' | wc -l)
    forced=$(grep -c "Chiusura forzata" "$run/home/.config/Korvane/tethering_mac.log" 2>/dev/null || true)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')")
    notes+=" $status/$made"
    (( left > 0 )) && notes+="(+$left temporaries)"
    (( forced > 0 )) && notes+="(forced)"
  done
  med=$(printf '%s\n' "${times[@]}" | median)
  max=$(printf '%s\n' "${times[@]}" | sort -n | tail -1)
  printf '%-14s %10s %10s %s\n' "$job" "$med" "$max" "$notes"
done
