#!/usr/bin/env bash
# The package step when another package manager holds apt's lock: it says so and waits, and when
# the lock stays held it stops with a plain message, not apt's raw error. apt-get, dpkg-query and
# sudo are stand-ins on PATH; nothing is installed.
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/install-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# Nothing is installed.
exit 0
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
cat > "$work/bin/apt-get" <<STUB
#!/bin/sh
# lock: "none", "released" (held until apt is willing to wait), "held" (never let go), "broken".
mode=\$(cat "$work/mode")
case "\$mode" in
  broken) echo "E: Unable to locate package libfoo-dev" >&2; exit 100 ;;
  none) exit 0 ;;
esac
case "\$*" in
  *Lock::Timeout=0*) ;;
  *) [ "\$mode" = released ] && exit 0 ;;
esac
echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
exit 100
STUB
chmod +x "$work/bin/"*

fail=0
# mode, expected exit ("0" or "fail"), text that must be in the errors, text that must not
cases=(
  "none|0||waiting"
  "released|0|waiting for it to finish|E: Could not get lock"
  "held|fail|run the command again|E: Could not get lock"
  "broken|fail|Unable to locate package libfoo-dev|waiting"
)
for c in "${cases[@]}"; do
  IFS='|' read -r mode want has hasnot <<<"$c"
  echo "$mode" > "$work/mode"
  PATH="$work/bin:$PATH" KORVANE_APT_LOCK_WAIT=60 "$src/scripts/install-deps" \
    >"$work/out" 2>"$work/err"
  status=$?
  if { [ "$want" = 0 ] && [ $status -ne 0 ]; } || { [ "$want" = fail ] && [ $status -eq 0 ]; }; then
    echo "FAIL lock $mode: exit $status"; cat "$work/err"; fail=1; continue
  fi
  if [ -n "$has" ] && ! grep -qF "$has" "$work/err"; then
    echo "FAIL lock $mode: no '$has' in:"; cat "$work/err"; fail=1; continue
  fi
  if [ -n "$hasnot" ] && grep -qF "$hasnot" "$work/err"; then
    echo "FAIL lock $mode: '$hasnot' in:"; cat "$work/err"; fail=1; continue
  fi
  echo "ok lock $mode"
done
exit $fail
