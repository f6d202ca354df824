#!/usr/bin/env bash
# The full state document of a 20,000-photo Master folder (build and serialise, median of the
# passes in one process) against `jq -c .` reading the same document, and the heartbeat.
# Usage: bench/state_bench.sh [BUILD_DIR] [PASSES]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
passes=${2:-15}
. "$(dirname "$0")/bench_lib.sh"
bench_start jq
master="$work/Master"
mkdir -p "$master"

# 20,000 small JPEGs in 20 folders; a quarter have a sidecar with a race tag.
convert -size 160x120 gradient:navy-orange -quality 80 "$work/t.jpg"
python3 - "$master" "$work/t.jpg" <<'PY'
import os, sys
root, src = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
for f in range(20):
    d = os.path.join(root, "Batteria %d" % f)
    os.makedirs(d)
    for i in range(1000):
        n = f * 1000 + i
        name = os.path.join(d, "DSC%05d.JPG" % n)
        open(name, "wb").write(data)
        if n % 4 == 2:
            open(name[:-4] + ".xmp", "w").write(
                "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/"
                "02/22-rdf-syntax-ns#'><rdf:Description xmlns:korvane='http://ns.korvane/1.0/'>"
                "<korvane:Tag>%d Rossi</korvane:Tag></rdf:Description></rdf:RDF></x:xmpmeta>" % n)
PY

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
"$dev" state "$master" --passes "$passes" >"$work/state.json" 2>"$work/times.txt"
cat "$work/times.txt"
jq_ms=$(for i in $(seq "$passes"); do
  t0=$(date +%s%N); jq -c . <"$work/state.json" >/dev/null; t1=$(date +%s%N)
  awk -v n=$(( t1 - t0 )) 'BEGIN{printf "%.3f\n", n/1e6}'
done | median)
state_ms=$(sed -n 's/^median state ms: //p' "$work/times.txt")
echo "jq -c . median ms: $jq_ms"
printf 'state / jq: %.2f\n' "$(echo "$state_ms / $jq_ms" | bc -l)"
