#!/usr/bin/env bash
# The studio batch on 64 photos of 24 MP (6000 x 4000 JPEG) into 600-pixel proofs, against
# `xargs -P8 vipsthumbnail --size 600x600` and ImageMagick `convert -resize 600x600` run the
# same way on the same files in the same run. Wall time and peak memory by /usr/bin/time (the
# peak is the largest single process; the tools run eight of them at once).
# Usage: bench/studio_batch_bench.sh [BUILD_DIR] [RUNS]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
. "$(dirname "$0")/bench_lib.sh"
bench_start vipsthumbnail convert jpegtran
src="$work/Gara"
mkdir -p "$src"

make_photos "$work" 64 "$src"

ours_t=(); vips_t=(); im_t=(); ours_m=0; vips_m=0; im_m=0
for r in $(seq "$runs"); do
  rm -rf "$work/ours" "$work/vips" "$work/im"; mkdir -p "$work/vips" "$work/im"
  read -r t m < <(measure "$work" ours "$dev" studio-batch "$src" --out "$work/ours")
  ours_t+=("$t"); (( m > ours_m )) && ours_m=$m
  read -r t m < <(measure "$work" vips sh -c "ls '$src'/*.jpg | xargs -P8 -I{} vipsthumbnail {} \
    --size 600x600 -o '$work/vips/%s.jpg[Q=86]'")
  vips_t+=("$t"); (( m > vips_m )) && vips_m=$m
  read -r t m < <(measure "$work" imagemagick sh -c "cd '$src' && ls *.jpg | xargs -P8 -I{} convert {} \
    -resize 600x600 -quality 86 '$work/im/{}'")
  im_t+=("$t"); (( m > im_m )) && im_m=$m
done
for d in ours vips im; do
  [ "$(ls "$work/$d" | wc -l)" = 64 ] || { echo "$d wrote $(ls "$work/$d" | wc -l) files"; exit 1; }
done
ot=$(printf '%s\n' "${ours_t[@]}" | median)
vt=$(printf '%s\n' "${vips_t[@]}" | median)
it=$(printf '%s\n' "${im_t[@]}" | median)
printf 'load %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'ours %6.2f s %5d MB | vips %6.2f s %5d MB | ImageMagick %6.2f s %5d MB\n' \
  "$ot" $((ours_m / 1024)) "$vt" $((vips_m / 1024)) "$it" $((im_m / 1024))
printf 'ours/vips %.2f  ours/ImageMagick %.2f\n' "$(echo "$ot / $vt" | bc -l)" "$(echo "$ot / $it" | bc -l)"
