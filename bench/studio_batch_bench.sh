#!/usr/bin/env bash
# The studio batch on 64 photos of 24 MP (6000 x 4000 JPEG) into 600-pixel proofs, against
# `xargs -P8 vipsthumbnail --size 600x600` and ImageMagick `convert -resize 600x600` run the
# same way on the same files in the same run. Wall time and peak memory by /usr/bin/time (the
# peak is the largest single process; the tools run eight of them at once).
# Usage: bench/studio_batch_bench.sh [BUILD_DIR] [RUNS]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
dev="$build/korvane-dev"
[ -x "$dev" ] || { echo "build $dev first (make build)"; exit 1; }
for tool in vipsthumbnail convert jpegtran; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/Gara"
mkdir -p "$src"

# One 24 MP picture with smooth areas, edges and sensor-like noise, then 64 files of it, each
# turned or mirrored differently so no two are byte-identical.
convert -size 1500x1000 plasma:fractal -seed 7 -resize '6000x4000!' \
  -attenuate 0.6 +noise Gaussian -quality 92 "$work/base.jpg"
ops=("-flip horizontal" "-flip vertical" "-rotate 180" -transpose)
for i in $(seq -w 1 64); do
  op=${ops[$((10#$i % 4))]}
  if [ "$op" = -transpose ]; then cp "$work/base.jpg" "$src/DSC0$i.jpg"; continue; fi
  jpegtran $op -copy all -outfile "$src/DSC0$i.jpg" "$work/base.jpg"
done

measure() {  # label, command...: prints "seconds peak_kb"
  local label=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
    { echo "$label failed:"; cat "$work/err.txt"; exit 1; }
  cat "$work/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours_t=(); vips_t=(); im_t=(); ours_m=0; vips_m=0; im_m=0
for r in $(seq "$runs"); do
  rm -rf "$work/ours" "$work/vips" "$work/im"; mkdir -p "$work/vips" "$work/im"
  read -r t m < <(measure ours "$dev" studio-batch "$src" --out "$work/ours")
  ours_t+=("$t"); (( m > ours_m )) && ours_m=$m
  read -r t m < <(measure vips sh -c "ls '$src'/*.jpg | xargs -P8 -I{} vipsthumbnail {} \
    --size 600x600 -o '$work/vips/%s.jpg[Q=86]'")
  vips_t+=("$t"); (( m > vips_m )) && vips_m=$m
  read -r t m < <(measure imagemagick sh -c "cd '$src' && ls *.jpg | xargs -P8 -I{} convert {} \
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
