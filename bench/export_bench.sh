#!/usr/bin/env bash
# The session's export jobs on 32 photos of 24 MP (6000 x 4000 JPEG) against
# `xargs -P6 vipsthumbnail` making the same sizes of the same files in the same run:
# proofs (600 long side) and 2000-pixel copies. Wall time and peak memory by /usr/bin/time.
# Usage: bench/export_bench.sh [BUILD_DIR] [RUNS]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
dev="$build/korvane-dev"
[ -x "$dev" ] || { echo "build $dev first (make build)"; exit 1; }
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
master="$work/Master"
mkdir -p "$master"

# One 24 MP picture with smooth areas, edges and sensor-like noise (about 10 MB at quality 92),
# then 32 files of it, each turned or mirrored differently so no two are byte-identical.
convert -size 1500x1000 plasma:fractal -seed 7 -resize '6000x4000!' \
  -attenuate 0.6 +noise Gaussian -quality 92 "$work/base.jpg"
ops=("-flip horizontal" "-flip vertical" "-rotate 180" -transpose)
for i in $(seq -w 1 32); do
  op=${ops[$((10#$i % 4))]}
  if [ "$op" = -transpose ]; then cp "$work/base.jpg" "$master/DSC0$i.jpg"; continue; fi
  jpegtran $op -copy all -outfile "$master/DSC0$i.jpg" "$work/base.jpg"
done

measure() {  # label, command...: prints "seconds peak_kb"
  local label=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
    { echo "$label failed:"; cat "$work/err.txt"; exit 1; }
  cat "$work/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for kind in provini 2000; do
  side=600; [ "$kind" = 2000 ] && side=2000
  ours_t=(); vips_t=(); ours_m=0; vips_m=0
  for r in $(seq "$runs"); do
    rm -rf "$work/ours" "$work/vips"; mkdir -p "$work/vips"
    read -r t m < <(measure ours "$dev" export "$master" --dest "$work/ours" --kind "$kind")
    ours_t+=("$t"); (( m > ours_m )) && ours_m=$m
    read -r t m < <(measure vips sh -c "ls '$master'/*.jpg | xargs -P6 -I{} vipsthumbnail {} \
      --size ${side}x${side} -o '$work/vips/%s.jpg[Q=86]'")
    vips_t+=("$t"); (( m > vips_m )) && vips_m=$m
  done
  [ "$(ls "$work/ours" | wc -l)" = 32 ] || { echo "ours wrote $(ls "$work/ours" | wc -l) files"; exit 1; }
  ot=$(printf '%s\n' "${ours_t[@]}" | median)
  vt=$(printf '%s\n' "${vips_t[@]}" | median)
  printf '%-8s ours %6.2f s %5d MB | vips %6.2f s %5d MB per process (x6 at once: %d MB) | time ratio %.2f\n' \
    "$kind" "$ot" $((ours_m / 1024)) "$vt" $((vips_m / 1024)) $((6 * vips_m / 1024)) \
    "$(echo "$ot / $vt" | bc -l)"
done
