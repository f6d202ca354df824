#!/usr/bin/env bash
# The session's export jobs on 32 photos of 24 MP (6000 x 4000 JPEG) against
# `xargs -P6 vipsthumbnail` making the same sizes of the same files in the same run:
# proofs (600 long side) and 2000-pixel copies. Wall time and peak memory by /usr/bin/time.
# Usage: bench/export_bench.sh [BUILD_DIR] [RUNS]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
. "$(dirname "$0")/bench_lib.sh"
bench_start vipsthumbnail jpegtran
master="$work/Master"
mkdir -p "$master"

make_photos "$work" 32 "$master"

for kind in provini 2000; do
  side=600; [ "$kind" = 2000 ] && side=2000
  ours_t=(); vips_t=(); ours_m=0; vips_m=0
  for r in $(seq "$runs"); do
    rm -rf "$work/ours" "$work/vips"; mkdir -p "$work/vips"
    read -r t m < <(measure "$work" ours "$dev" export "$master" --dest "$work/ours" --kind "$kind")
    ours_t+=("$t"); (( m > ours_m )) && ours_m=$m
    read -r t m < <(measure "$work" vips sh -c "ls '$master'/*.jpg | xargs -P6 -I{} vipsthumbnail {} \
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
