#!/usr/bin/env bash
# camera-bridge with no camera attached: the share of one core it uses while it waits.
# bench/bridge_idle.sh PATH-TO-camera-bridge [SECONDS]
set -euo pipefail
bin=$1
seconds=${2:-30}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
HOME="$work" XDG_CONFIG_HOME="$work/config" "$bin" --save-dir "$work/save" <"$work/in" >"$work/out" 2>&1 &
pid=$!
exec 3>"$work/in"  # holds its input open, as Korvane does
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Its first status line says it has started: the start-up's own work is not idle time, however
# long a busy machine makes it.
for _ in $(seq 600); do
  grep -q '"type":"status"' "$work/out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "camera-bridge ended at start" >&2; exit 1; }
  sleep 0.1
done
grep -q '"type":"status"' "$work/out" || { echo "camera-bridge never said it started" >&2; exit 1; }
sleep 1
start=$(ticks)
sleep "$seconds"
end=$(ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "camera-bridge idle: %.2f %% of a core over %d s\n", 100 * t / hz / s, s }'
