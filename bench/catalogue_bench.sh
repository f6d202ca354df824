#!/usr/bin/env bash
# The catalogue scan of 20,000 photo files: warm (every subject from the metadata cache) against
# `find -printf '%s %T@\n'`, cold (every file read) against `exiftool -fast2 -r -XMP-dc:Subject`.
# Usage: bench/catalogue_bench.sh [BUILD_DIR] [PASSES]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
passes=${2:-15}
. "$(dirname "$0")/bench_lib.sh"
bench_start exiftool
dir="$work/Gara"

# 20 folders of 1,000 small JPEGs: half carry dc:subject keywords in their XMP, a quarter have
# a sidecar with a race tag, a quarter carry nothing.
python3 - "$dir" <<'PY'
import os, struct, subprocess, sys, tempfile
root = sys.argv[1]
tmp = tempfile.mkdtemp()
base = os.path.join(tmp, "t.jpg")
subprocess.run(["convert", "-size", "160x120", "gradient:navy-orange", "-quality", "80", base],
               check=True)
jpeg = open(base, "rb").read()
def with_xmp(subjects):
    lis = "".join("<rdf:li>%s</rdf:li>" % s for s in subjects)
    xmp = ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
           "22-rdf-syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
           "<dc:subject><rdf:Bag>%s</rdf:Bag></dc:subject></rdf:Description></rdf:RDF>"
           "</x:xmpmeta>" % lis).encode()
    payload = b"http://ns.adobe.com/xap/1.0/\0" + xmp
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:]
for f in range(20):
    d = os.path.join(root, "Batteria %d" % f)
    os.makedirs(d)
    for i in range(1000):
        n = f * 1000 + i
        name = os.path.join(d, "DSC%05d.JPG" % n)
        kind = n % 4
        data = with_xmp([str(100 + n % 300), "Juniores"]) if kind < 2 else jpeg
        open(name, "wb").write(data)
        if kind == 2:
            open(name[:-4] + ".xmp", "w").write(
                "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/"
                "02/22-rdf-syntax-ns#'><rdf:Description xmlns:korvane='http://ns.korvane/1.0/'>"
                "<korvane:Tag>%d Rossi</korvane:Tag></rdf:Description></rdf:RDF></x:xmpmeta>" % n)
PY

median() { sort -n | sed -n "$(( ($1 + 1) / 2 ))p"; }
wall_ms() {  # runs "$@" once, prints its wall time in ms
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  awk -v n=$(( t1 - t0 )) 'BEGIN{printf "%.3f\n", n/1e6}'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
# Warm: the scan's own median over repeated passes after the first, in one process.
data="$work/data"
mkdir -p "$data"
out=$("$dev" catalogue-scan "$dir" --data "$data" --passes "$passes" 2>&1 >/dev/null)
echo "$out"
warm=$(printf '%s\n' "$out" | grep '^median pass ms:' | awk '{print $4}')
find_ms=$(for i in $(seq "$passes"); do wall_ms find "$dir" -type f -printf '%s %T@\n'; done |
          median "$passes")
echo "find median ms: $find_ms"
awk -v a="$warm" -v b="$find_ms" 'BEGIN{printf "warm scan / find: %.2f (target <= 1.0)\n", a/b}'

# Cold: a whole process with an empty data folder (nothing cached) against exiftool.
cold_runs=${COLD_RUNS:-3}
cold=$(for i in $(seq "$cold_runs"); do
         rm -rf "$data"; mkdir -p "$data"
         wall_ms "$dev" catalogue-scan "$dir" --data "$data"
       done | median "$cold_runs")
exif=$(for i in $(seq "$cold_runs"); do wall_ms exiftool -fast2 -r -XMP-dc:Subject "$dir"; done |
       median "$cold_runs")
echo "cold scan median ms: $cold"
echo "exiftool median ms: $exif"
awk -v a="$cold" -v b="$exif" 'BEGIN{printf "cold scan / exiftool: %.3f (target <= 0.25)\n", a/b}'
