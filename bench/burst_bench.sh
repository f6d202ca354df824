#!/usr/bin/env bash
# A burst of 40 new 24 MP shots in the Master folder: the time until every thumbnail (900 px) and
# the first six previews (1920 px) are in the preview cache, against `xargs -P8 vipsthumbnail`
# making the same sizes of the same files. Wall time and peak memory by /usr/bin/time.
# Usage: bench/burst_bench.sh [BUILD_DIR] [RUNS]   (a Release build with korvane-dev)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
. "$(dirname "$0")/bench_lib.sh"
bench_start vipsthumbnail jpegtran
master="$work/Master"
mkdir -p "$master"

make_photos "$work" 40 "$master"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
ours_t=(); vips_t=(); ours_m=0; vips_m=0
for r in $(seq "$runs"); do
  rm -rf "$work/vips"; mkdir -p "$work/vips"
  # korvane-dev burst removes the cache folder first, so every run starts cold.
  read -r t m < <(measure "$work" ours "$dev" burst "$master")
  ours_t+=("$t"); (( m > ours_m )) && ours_m=$m
  # Six of the photos also get a 1920 preview, as the first six of the list do in ours.
  read -r t m < <(measure "$work" vips sh -c "
    { ls '$master'/*.jpg | sed 's/\$/ 900/'; ls '$master'/*.jpg | tail -n 6 | sed 's/\$/ 1920/'; } |
    xargs -P8 -L1 sh -c 'vipsthumbnail \"\$0\" --size \"\$1x\$1\" -o \"$work/vips/%s_\$1.jpg[Q=88]\"'")
  vips_t+=("$t"); (( m > vips_m )) && vips_m=$m
done
n=$(ls "$master/.torchnadgirth_cache" | wc -l)
[ "$n" -ge 46 ] || { echo "ours cached $n files, expected 46"; exit 1; }
[ "$(ls "$work/vips" | wc -l)" = 46 ] || { echo "vips wrote $(ls "$work/vips" | wc -l) files"; exit 1; }
ot=$(printf '%s\n' "${ours_t[@]}" | median)
vt=$(printf '%s\n' "${vips_t[@]}" | median)
printf 'burst of 40: ours %6.2f s %5d MB | vips -P8 %6.2f s %5d MB per process | time ratio %.2f\n' \
  "$ot" $((ours_m / 1024)) "$vt" $((vips_m / 1024)) "$(echo "$ot / $vt" | bc -l)"
