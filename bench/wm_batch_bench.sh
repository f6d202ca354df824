#!/usr/bin/env bash
# The folder watermark batch (exactly 4 workers) on 32 photos of 24 MP (6000 x 4000 JPEG) in a
# source folder with two subfolders, against `xargs -P4 vipsthumbnail --size 600x600` of the
# same files in the same run. Ours decodes, enhances ("low"), watermarks, encodes under 60 KiB
# with the source metadata; vips only decodes, shrinks and encodes. Wall time and peak memory
# by /usr/bin/time; the load average is printed with the figures.
# Usage: bench/wm_batch_bench.sh [BUILD_DIR] [RUNS]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
. "$(dirname "$0")/bench_lib.sh"
bench_start vipsthumbnail jpegtran
src="$work/Gara"
mkdir -p "$src/Giro1" "$src/Giro2"

make_photos "$work" 32 "$src" "$src/Giro1" "$src/Giro2"

ours_t=(); vips_t=(); ours_m=0; vips_m=0
for r in $(seq "$runs"); do
  rm -rf "$work/ours" "$work/vips"; mkdir -p "$work/vips"
  read -r t m < <(measure "$work" ours "$dev" wm-batch "$src" --dest "$work/ours" --side 600 --kb 60 \
    --text "Gara 2026")
  ours_t+=("$t"); (( m > ours_m )) && ours_m=$m
  read -r t m < <(measure "$work" vips sh -c "find '$src' -name '*.jpg' | xargs -P4 -I{} vipsthumbnail {} \
    --size 600x600 -o '$work/vips/%s.jpg[Q=86]'")
  vips_t+=("$t"); (( m > vips_m )) && vips_m=$m
done
n=$(find "$work/ours" -name '*.jpg' | wc -l)
[ "$n" = 32 ] || { echo "ours wrote $n files"; exit 1; }
ot=$(printf '%s\n' "${ours_t[@]}" | median)
vt=$(printf '%s\n' "${vips_t[@]}" | median)
printf 'wm-batch ours %6.2f s %5d MB | vips %6.2f s %5d MB per process (x4 at once: %d MB) | time ratio %.2f | load %s\n' \
  "$ot" $((ours_m / 1024)) "$vt" $((vips_m / 1024)) $((4 * vips_m / 1024)) \
  "$(echo "$ot / $vt" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
