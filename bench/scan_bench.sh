#!/usr/bin/env bash
# The Master folder scan on 20,000 small photo files against `find` over the same folder.
# Usage: bench/scan_bench.sh [BUILD_DIR]   (a Release build with korvane-dev, e.g. build/)
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/bench_lib.sh"
bench_start
dir="$work/Master"
mkdir -p "$dir"
# 20,000 files in 20 folders of 1,000, as a long race day leaves them.
for f in $(seq 0 19); do
  mkdir -p "$dir/card$f"
  (cd "$dir/card$f" && for i in $(seq -w 0 999); do printf 'jpeg%s' "$i" > "DSC$f$i.JPG"; done)
done

passes=15
out=$("$dev" scan "$dir" --passes $passes --bench 2>&1 >/dev/null)
echo "$out"

# find's median over the same number of runs.
times=()
for i in $(seq $passes); do
  t0=$(date +%s%N)
  find "$dir" -type f >/dev/null
  t1=$(date +%s%N)
  times+=($(( (t1 - t0) / 1000 )))
done
find_us=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (passes + 1) / 2 ))p")
find_ms=$(awk -v u="$find_us" 'BEGIN{printf "%.3f", u/1000}')
echo "median find ms: $find_ms"
for label in "median pass ms" "median pass with 10 new ms" "median forced pass ms"; do
  v=$(printf '%s\n' "$out" | grep "^$label:" | awk '{print $NF}')
  awk -v a="$v" -v b="$find_ms" -v l="$label" 'BEGIN{printf "%s / find: %.2f\n", l, a/b}'
done
