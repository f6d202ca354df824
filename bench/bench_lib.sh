# Shared by the benchmarks (sourced): set-up, test photos, timing and medians.

# bench_start TOOL...: checks for korvane-dev in $build (sets $dev) and for each TOOL, and makes
# the scratch folder $work, removed when the script ends.
bench_start() {
  dev="$build/korvane-dev"
  [ -x "$dev" ] || { echo "build $dev first (make build)"; exit 1; }
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# korvane_start TOOL...: checks for the real programs korvane and camera-bridge in $build (sets
# $korvane and $bridge) and for each TOOL, and makes the scratch folder $work; when the script
# ends, the program started as $pid (if any) is stopped and $work removed.
korvane_start() {
  korvane=$(realpath "$build/korvane")
  bridge=$(realpath "$build/camera-bridge")
  [ -x "$korvane" ] && [ -x "$bridge" ] ||
    { echo "build $build/korvane and camera-bridge first (make build)"; exit 1; }
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool missing"; exit 1; }
  done
  work=$(mktemp -d)
  pid=
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
}

# korvane_launch DIR: runs korvane in the background as $pid with DIR/home as its home, no
# display (a stand-in xdg-open notes the page's address in DIR/opened), the build's camera-bridge
# and no update server; sets $url to the page's address without its final slash.
korvane_launch() {
  local dir=$1 i
  mkdir -p "$dir/home" "$dir/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened"\n' "$dir" >"$dir/bin/xdg-open"
  chmod +x "$dir/bin/xdg-open"
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$dir/home" \
    TG_CAMERA_BRIDGE="$bridge" PATH="$dir/bin:/usr/bin:/bin" \
    KORVANE_UPDATE_URL="https://127.0.0.1:9/korvane/version.json" \
    "$korvane" >/dev/null 2>"$dir/stderr" &
  pid=$!
  # A large Master folder is scanned before the page opens: up to 5 minutes on a busy machine.
  for i in $(seq 3000); do [ -s "$dir/opened" ] && break; sleep 0.1; done
  url=$(grep -m1 '^http' "$dir/opened") || { echo "korvane did not start"; cat "$dir/stderr"; exit 1; }
  url=${url%/}
}

# make_photos WORK N DIR...: one 24 MP picture (smooth areas, edges, sensor-like noise, about
# 10 MB at quality 92) made in WORK, then N files of it named DSC0<i>.jpg, each turned or
# mirrored differently so no two are byte-identical, spread in turn over the DIRs.
make_photos() {
  local work=$1 n=$2; shift 2
  local dirs=("$@") ops=("-flip horizontal" "-flip vertical" "-rotate 180" -transpose) i op dir
  convert -size 1500x1000 plasma:fractal -seed 7 -resize '6000x4000!' \
    -attenuate 0.6 +noise Gaussian -quality 92 "$work/base.jpg"
  for i in $(seq -w 1 "$n"); do
    op=${ops[$((10#$i % 4))]}
    dir=${dirs[$((10#$i % ${#dirs[@]}))]}
    if [ "$op" = -transpose ]; then cp "$work/base.jpg" "$dir/DSC0$i.jpg"; continue; fi
    jpegtran $op -copy all -outfile "$dir/DSC0$i.jpg" "$work/base.jpg"
  done
}

# measure WORK LABEL COMMAND...: prints "seconds peak_kb" of the command.
measure() {
  local work=$1 label=$2; shift 2
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
    { echo "$label failed:"; cat "$work/err.txt"; exit 1; }
  cat "$work/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
