#!/usr/bin/env bash
# korvane-dev's command line: help on request (exit 0, nothing created), usage and exit 2 for an
# unknown command.
set -u
bin=$1
fail=0
for flag in --help -h ""; do
  out=$("$bin" $flag 2>/dev/null); status=$?
  if [ $status -ne 0 ] || ! grep -q "^usage: korvane-dev" <<<"$out"; then
    echo "FAIL korvane-dev $flag: status $status, output: $out"; fail=1
  fi
done
err=$("$bin" --frobnicate 2>&1 >/dev/null); status=$?
if [ $status -ne 2 ] || ! grep -q "^usage: korvane-dev" <<<"$err"; then
  echo "FAIL korvane-dev --frobnicate: status $status, errors: $err"; fail=1
fi
if [ -n "$(ls -A "$HOME")" ]; then
  echo "FAIL korvane-dev created files in HOME: $(ls -A "$HOME")"; fail=1
fi
[ $fail -eq 0 ] && echo "ok korvane-dev usage"
exit $fail
