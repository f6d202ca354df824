#!/usr/bin/env bash
# camera-bridge with no camera attached: the share of one core it uses while it waits.
# bench/bridge_idle.sh PATH-TO-camera-bridge [SECONDS]
set -euo pipefail
bin=$1
seconds=${2:-30}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
HOME="$work" XDG_CONFIG_HOME="$work/config" "$bin" --save-dir "$work/save" <"$work/in" >/dev/null 2>&1 &
pid=$!
exec 3>"$work/in"  # holds its input open, as Korvane does
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 2
start=$(ticks)
sleep "$seconds"
end=$(ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "camera-bridge idle: %.2f %% of a core over %d s\n", 100 * t / hz / s, s }'
