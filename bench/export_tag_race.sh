#!/usr/bin/env bash
# Tagging while a 2000-pixel export runs, as an operator does all race long: N photos, one export
# that makes the copies, then JOBS exports over the same folder while another process tags every
# photo (and its copy) again and again. Each tag replaces the photo and its copy, which frees
# their file numbers for the copies the export is writing. Prints each job's errors (copies it
# refused or left out). The tagger is another process here: the photo locks that keep a copy's
# tag in step with its photo's within one Korvane are not shared, so only errors are counted.
# Usage: bench/export_tag_race.sh [BUILD_DIR] [PHOTOS] [JOBS]   (a build with korvane-dev)
set -euo pipefail
build=${1:-build}
photos=${2:-300}
jobs=${3:-3}
. "$(dirname "$0")/bench_lib.sh"
bench_start convert
master="$work/Master"
out="$work/2000"
mkdir -p "$master" "$out"

convert -size 600x400 plasma:fractal -seed 7 -resize '2400x1600!' -quality 90 "$work/base.jpg"
for i in $(seq -w 1 "$photos"); do cp "$work/base.jpg" "$master/DSC0$i.jpg"; done
rels=$(cd "$master" && ls *.jpg)

errors_of() { sed -n 's/.*"errors":\([0-9]*\).*/\1/p'; }

first=$("$dev" export "$master" --dest "$out" --kind 2000 || true)
echo "first export (no tagging): $(printf '%s' "$first" | errors_of) errors"
for j in $(seq "$jobs"); do
  "$dev" export "$master" --dest "$out" --kind 2000 >"$work/job.json" || true &
  exporter=$!
  n=0
  while kill -0 "$exporter" 2>/dev/null; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    "$dev" tag-photos "$master" $rels --tag "$j$n Rider" --export2000 "$out" --no-advance \
      >/dev/null || true
  done
  wait "$exporter" || true
  echo "job $j while tagging ($n tag rounds): $(errors_of <"$work/job.json") errors of $photos"
done
