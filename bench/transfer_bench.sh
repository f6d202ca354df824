#!/usr/bin/env bash
# Catalogue transfers against the shell's tools on the same files in the same run:
#  - a copy of COUNT photos of MB megabytes each (with a sidecar for every tenth) against
#    `cp -n`, both inside one folder tree (COPY_ROOT, /dev/shm by default: the machine's disk
#    may be too small for two copies);
#  - a move of MOVE_COUNT photos from /dev/shm to the temporary folder's file system (another
#    volume) against `mv -n` followed by `sync` (the transfer syncs each copy before it removes
#    the source).
# Wall time and peak memory by /usr/bin/time; the median of RUNS runs.
# Usage: bench/transfer_bench.sh [BUILD_DIR] [RUNS] [COUNT] [MB] [MOVE_COUNT]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
count=${3:-200}
mb=${4:-16}
move_count=${5:-50}
dev="$build/korvane-dev"
[ -x "$dev" ] || { echo "build $dev first (make build)"; exit 1; }
copy_root=${COPY_ROOT:-/dev/shm}
shm=$(mktemp -d "$copy_root/kv-bench.XXXXXX")
disk=$(mktemp -d)
trap 'rm -rf "$shm" "$disk"' EXIT
[ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$disk")" ] || { echo "no second volume"; exit 1; }

# Photos with bytes of their own (random data does not compress, like camera files).
make_photos() {  # folder, how many
  mkdir -p "$1"
  for i in $(seq -w 1 "$2"); do
    head -c "${mb}M" /dev/urandom > "$1/DSC0$i.ARW"
    (( 10#$i % 10 == 0 )) && echo "<x:xmpmeta/>" > "$1/DSC0$i.xmp"
  done
  return 0
}

measure() {  # label, command...: prints "seconds peak_kb"
  local label=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$shm/time.txt" "$@" >/dev/null 2>"$shm/err.txt" ||
    { echo "$label failed:"; cat "$shm/err.txt"; exit 1; }
  cat "$shm/time.txt"
}

median() { local v; v=$(sort -n); sed -n "$(( ($(wc -l <<< "$v") + 1) / 2 ))p" <<< "$v"; }

report() {  # label, ours times, peer label, peer times, ours peak, peer peak
  local ot vt
  ot=$(printf '%s\n' $2 | median)
  vt=$(printf '%s\n' $4 | median)
  printf '%-6s ours %6.2f s %5d MB | %-12s %6.2f s %5d MB | time ratio %.2f | load %s\n' \
    "$1" "$ot" $(($5 / 1024)) "$3" "$vt" $(($6 / 1024)) "$(echo "$ot / $vt" | bc -l)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# Copy: both write into an empty folder of the same file system.
make_photos "$shm/src" "$count"
ours_t=""; peer_t=""; ours_m=0; peer_m=0
for r in $(seq "$runs"); do
  rm -rf "$shm/ours" "$shm/peer"; mkdir -p "$shm/peer"
  read -r t m < <(measure ours "$dev" catalogue-transfer "$shm/src" --dest "$shm/ours")
  ours_t+=" $t"; (( m > ours_m )) && ours_m=$m
  rm -rf "$shm/ours"
  read -r t m < <(measure cp sh -c "cp -n '$shm/src'/* '$shm/peer'/")
  peer_t+=" $t"; (( m > peer_m )) && peer_m=$m
done
report copy "$ours_t" "cp -n" "$peer_t" "$ours_m" "$peer_m"
rm -rf "$shm/src" "$shm/peer"

# Move across volumes: /dev/shm to the disk; each run moves a fresh set of photos.
ours_t=""; peer_t=""; ours_m=0; peer_m=0
for r in $(seq "$runs"); do
  rm -rf "$disk/ours" "$disk/peer"; mkdir -p "$disk/peer"
  make_photos "$shm/move" "$move_count"
  read -r t m < <(measure ours "$dev" catalogue-transfer "$shm/move" --dest "$disk/ours" --move)
  ours_t+=" $t"; (( m > ours_m )) && ours_m=$m
  [ -z "$(ls "$shm/move"/*.ARW 2>/dev/null)" ] || { echo "ours left sources behind"; exit 1; }
  rm -rf "$shm/move" "$disk/ours"
  make_photos "$shm/move" "$move_count"
  read -r t m < <(measure mv sh -c "mv -n '$shm/move'/* '$disk/peer'/ && sync")
  peer_t+=" $t"; (( m > peer_m )) && peer_m=$m
  rm -rf "$shm/move"
done
report move "$ours_t" "mv -n + sync" "$peer_t" "$ours_m" "$peer_m"
