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
# The README's placeholders typed as they stand, or a mistyped path: refused with the reason,
# and no folder is created.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/Master"
cases=(
  "MASTER --dest $work/out --kind 2000|is not a folder"
  "$work/Mastre --dest $work/out --kind provini|is not a folder"
  "$work/Master --dest $work/missing/out --kind 2000|does not exist"
  "$work/Master --dest $work/out --kind 1000|--kind is 2000 or provini"
)
for c in "${cases[@]}"; do
  IFS='|' read -r words want <<<"$c"
  err=$(cd "$work" && "$bin" export $words 2>&1 >/dev/null); status=$?
  if [ $status -ne 2 ] || ! grep -qF -- "$want" <<<"$err"; then
    echo "FAIL korvane-dev export $words: status $status, errors: $err"; fail=1
  fi
done
if [ "$(ls -A "$work")" != Master ]; then
  echo "FAIL korvane-dev export with a wrong path created: $(ls -A "$work")"; fail=1
fi
if [ -n "$(ls -A "$HOME")" ]; then
  echo "FAIL korvane-dev created files in HOME: $(ls -A "$HOME")"; fail=1
fi
[ $fail -eq 0 ] && echo "ok korvane-dev usage"
exit $fail
