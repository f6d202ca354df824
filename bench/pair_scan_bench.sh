#!/usr/bin/env bash
# A forced Master folder scan of one folder of 4,868 JPEGs, 2,434 of them with a stem sidecar,
# plus 600 RAW+JPEG pairs: its median time and the folder reads (getdents64 calls) of one scan.
# Usage: bench/pair_scan_bench.sh [BUILD_DIR]   (a Release build with korvane-dev, e.g. build/)
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/bench_lib.sh"
bench_start strace
dir="$work/Master"
mkdir -p "$dir"
sidecar() {
  printf '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/">\n  <rdf:Description rdf:about="">\n   <dc:description><rdf:Alt><rdf:li xml:lang="x-default">%s</rdf:li></rdf:Alt></dc:description>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n' "$1"
}
(
  cd "$dir"
  for i in $(seq -w 0 4867); do
    printf 'jpeg%s' "$i" >"DSC$i.JPG"
    if [ $((10#$i % 2)) -eq 0 ]; then sidecar "$i ROSSI" >"DSC$i.xmp"; fi
  done
  # Pairs: the RAW beside a JPEG of its stem, the tag in the stem sidecar only.
  for i in $(seq -w 0 599); do
    printf 'jpeg%s' "$i" >"PAIR$i.JPG"
    printf 'raw%s' "$i" >"PAIR$i.NEF"
    sidecar "$i BIANCHI" >"PAIR$i.xmp"
  done
)
files=$(find "$dir" -type f | wc -l)
echo "files: $files"

passes=7
out=$("$dev" scan "$dir" --passes $passes --bench 2>&1 >"$work/list.json")
echo "$out" | grep '^median forced pass ms:'
# Both members of every pair are listed with the pair's tag.
grep -o '"rel":"PAIR007[^}]*' "$work/list.json" || true

# One process, one forced scan.
strace -f -c -e trace=getdents64,openat -o "$work/strace.txt" "$dev" scan "$dir" >/dev/null 2>&1
awk '/getdents64|openat/ {print $NF ": " $4 " calls"}' "$work/strace.txt"
