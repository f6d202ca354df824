#!/usr/bin/env bash
# Compiler and linker launcher of bench/ci_cpu.sh: runs the step and appends
# "compile|link user sys output" to $CI_CPU_LOG.
out=?
kind=link
prev=
for a in "$@"; do
  [ "$a" = -c ] && kind=compile
  [ "$prev" = -o ] && out=$a
  prev=$a
done
[ -n "${CI_CPU_LOG:-}" ] || exec "$@"
t=$(mktemp)
/usr/bin/time -f "%U %S" -o "$t" "$@"
status=$?
echo "$kind $(tail -1 "$t") $out" >>"$CI_CPU_LOG"
rm -f "$t"
exit $status
