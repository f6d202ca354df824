#!/usr/bin/env bash
# camera-bridge with no camera attached: the share of one core it uses while it waits.
# bench/bridge_idle.sh PATH-TO-camera-bridge [SECONDS]
set -euo pipefail
bin=$1
seconds=${2:-30}
work=$(mktemp -d)
pid=""
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/idle_bridge.sh"
start_idle_bridge "$bin"
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
start=$(ticks)
sleep "$seconds"
end=$(ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "camera-bridge idle: %.2f %% of a core over %d s\n", 100 * t / hz / s, s }'
