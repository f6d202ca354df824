#!/usr/bin/env bash
# camera-bridge waiting with no camera wakes only for its poll ticks, and starts nothing: counted
# as the calls it makes of the kernel over a fixed span, which a busy machine does not change.
# (The share of a core it uses is measured in bench/bridge_idle.sh.)
set -euo pipefail
bin=$1
seconds=10
# Its two timed loops tick every 0.12 and 0.16 s, some 15 wakes a second: each wake is one timed
# wait and a hand-over or two. A loop that spins or polls without waiting makes hundreds.
max_waits_per_second=60
work=$(mktemp -d)
pid=""
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/../bench/idle_bridge.sh"
start_idle_bridge "$bin"
timeout -s INT "$seconds" strace -f -c -q -p "$pid" -o "$work/calls" 2>/dev/null || true
kill -0 "$pid" 2>/dev/null || { echo "camera-bridge ended while idle" >&2; exit 1; }
# strace's table: calls in the fourth column, the call's name last.
calls() { awk -v want="$1" '$NF ~ "^(" want ")$" { n += $4 } END { print n + 0 }' "$work/calls"; }
waits=$(calls 'futex|nanosleep|clock_nanosleep|poll|ppoll|epoll_wait|epoll_pwait|select|pselect6|restart_syscall')
started=$(calls 'clone|clone3|fork|vfork|execve|execveat')
echo "camera-bridge idle over $seconds s: $waits waits, $started processes or threads started"
fail=0
if ((waits > max_waits_per_second * seconds)); then
  echo "FAIL: more than $max_waits_per_second waits a second" >&2; cat "$work/calls" >&2; fail=1
fi
if ((started > 0)); then
  echo "FAIL: idle, it started processes or threads" >&2; cat "$work/calls" >&2; fail=1
fi
exit $fail
