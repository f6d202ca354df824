#!/usr/bin/env bash
# camera-bridge waiting with no camera costs almost nothing: at most 1 % of a core, measured as
# the processor time it used over a fixed span (not a timing race).
set -euo pipefail
bin=$1
line=$("$(dirname "$0")/../bench/bridge_idle.sh" "$bin" 20)
echo "$line"
awk '{ exit !($3 + 0 <= 1.0) }' <<<"$line"
