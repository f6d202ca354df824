#!/usr/bin/env bash
# Memory of the real korvane program (no page open, the build's camera-bridge with no camera)
# when the studio is given a folder holding one JPEG and a hostile race-tag manifest just under
# a cap: each case in a fresh program, the folder added through /api/wm/add-paths (which reads
# and indexes the manifest) and the queue read back. Prints the resident size at rest before the
# folder is added, the peak (VmHWM) once the reply has come, the difference, and the seconds the
# reply took.
# Usage: bench/manifest_memory.sh [BUILD_DIR] [CASE...]
#   (a Release build with korvane and camera-bridge; every case when none is named)
set -euo pipefail
build=${1:-build}
shift || true
. "$(dirname "$0")/bench_lib.sh"
korvane_start convert python3
all_cases="null-shots-to-size-cap null-shots-at-shot-cap shots-at-shot-cap long-tags long-stems
long-folder-and-name many-categories deep-nesting long-member-name long-category-key
empty-categories-40"
cases=${*:-$all_cases}
convert -size 64x48 xc:gray "$work/photo.jpg"
kb() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
printf '%-22s %9s %9s %9s %9s %9s\n' case "file MB" "rest MB" "peak MB" "added MB" "reply s"
for c in $cases; do
  run="$work/$c"
  folder="$run/Gara/Juniores"
  mkdir -p "$folder"
  cp "$work/photo.jpg" "$folder/DSC0000001.jpg"
  # The manifest's worst form for the case, just under the byte cap (64 MiB) or the shot cap.
  python3 - "$c" "$folder" <<'PY'
import sys
case, folder = sys.argv[1], sys.argv[2]
BYTES = (64 << 20) - 4096
SHOTS = 500_000
name = "_tg_tags_evento.json" if case in ("long-folder-and-name", "many-categories") else "_tg_tags_categoria.json"
if case == "empty-categories-40":
    # 40 event manifests in sub-folders, 100,000 categories each and no shot at all.
    import os
    for k in range(40):
        os.makedirs("%s/e%d" % (folder, k), exist_ok=True)
        with open("%s/e%d/_tg_tags_evento.json" % (folder, k), "w") as f:
            f.write('{"categories":{' + ",".join('"c%d":{"shots":[]}' % i for i in range(100_000)) + "}}")
    sys.exit(0)
with open(folder + "/" + name, "w") as f:
    w = f.write
    if case == "null-shots-to-size-cap":
        n = (BYTES - 64) // 5
        w('{"categories":{"c":{"shots":[' + ",".join(["null"] * n) + "]}}}")
    elif case == "null-shots-at-shot-cap":
        w('{"categories":{"c":{"shots":[' + ",".join(["null"] * SHOTS) + "]}}}")
    elif case == "shots-at-shot-cap":
        w('{"categories":{"c":{"shots":[')
        w(",".join('{"stem":"DSC%07d","tag":"%d Atleta"}' % (i, i % 3000) for i in range(SHOTS)))
        w("]}}}")
    elif case in ("long-tags", "long-stems"):
        # Every shot as long as the byte cap allows.
        room = BYTES // SHOTS - 40
        pad = "x" * room
        w('{"categories":{"c":{"shots":[')
        if case == "long-tags":
            w(",".join('{"stem":"DSC%07d","tag":"%d %s"}' % (i, i, pad) for i in range(SHOTS)))
        else:
            w(",".join('{"stem":"%s%07d","tag":"%d"}' % (pad, i, i) for i in range(SHOTS)))
        w("]}}}")
    elif case == "long-folder-and-name":
        # One category whose folder path and name fill most of the cap; every shot keys on both.
        shots = ",".join('{"stem":"D%07d","tag":"%d"}' % (i, i % 3000) for i in range(SHOTS))
        long = "y" * ((BYTES - len(shots) - len(folder) - 128) // 2)
        w('{"categories":{"c":{"category_dir":"%s/%s","category_name":"%s","shots":[' % (folder, long, long))
        w(shots + "]}}}")
    elif case == "long-category-key":
        w('{"categories":{"' + "c" * (BYTES - 128) + '":{"shots":[{"stem":"DSC0000001","tag":"1"}]}}}')
    elif case == "many-categories":
        # The category cap, each with a long folder path and an equal share of the shots.
        cats, per = 100_000, SHOTS // 100_000
        shots = ",".join('{"stem":"D%d","tag":"%d"}' % (j, j) for j in range(per))
        room = BYTES // cats - len(shots) - 80
        w('{"categories":{')
        w(",".join('"c%d":{"category_dir":"%s/%s%d","category_name":"n%d","shots":[%s]}'
                   % (i, folder, "z" * max(1, room - len(folder)), i, i, shots) for i in range(cats)))
        w("}}")
    elif case == "deep-nesting":
        # Skipped members nested to the depth cap, repeated to the byte cap.
        d = 250
        unit = '"k":' + "[" * d + "]" * d
        n = (BYTES - 64) // (len(unit) + 1)
        w('{"categories":{"c":{"shots":[]}},' + ",".join([unit] * n) + "}")
    elif case == "long-member-name":
        w('{"categories":{"c":{"shots":[{"stem":"DSC0000001","tag":"1"}]}},"' + "k" * (BYTES - 128) + '":null}')
PY
  size=$(find "$folder" -name '_tg_tags_*.json' -exec du -cm {} + | tail -1 | cut -f1)
  korvane_launch "$run"
  sleep 2
  rest=$(( $(kb "$pid" VmRSS) / 1024 ))
  secs=$(python3 - "$url" "$folder" <<'PY'
import http.client, json, sys, time, urllib.parse
url, folder = sys.argv[1], sys.argv[2]
u = urllib.parse.urlparse(url)
t0 = time.time()
conn = http.client.HTTPConnection(u.hostname, u.port, timeout=600)
conn.request("POST", "/api/wm/add-paths", json.dumps({"paths": [folder]}),
             {"Content-Type": "application/json"})
reply = json.loads(conn.getresponse().read() or b"{}")
items = reply.get("items") or []
if len(items) != 1:
    sys.exit("the folder's photo is not queued: %s" % str(reply)[:200])
print("%.2f" % (time.time() - t0))
PY
)
  peak=$(( $(kb "$pid" VmHWM) / 1024 ))
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
  find "$folder" -name '_tg_tags_*.json' -delete
  printf '%-22s %9s %9s %9s %9s %9s\n' "$c" "$size" "$rest" "$peak" "$((peak - rest))" "$secs"
done
