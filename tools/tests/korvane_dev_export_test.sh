#!/usr/bin/env bash
# The README's commands for 2000-pixel copies and proofs, run as the README writes them: the
# copies are 2000 pixels on their long side and carry their photo's tag, the proofs are made.
# korvane_dev_export_test.sh PATH-TO-korvane-dev README.md
set -u
bin=$1
readme=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
im=$(command -v convert-im6.q16 || command -v convert)

mkdir -p "$work/Master"
"$im" -size 3000x2000 gradient:red-blue "$work/Master/a.jpg"
"$im" -size 1200x2400 gradient:green-white "$work/Master/b.jpg"
"$bin" tag "$work/Master/a.jpg" "101 ROSSI" >/dev/null || { echo "FAIL tagging the fixture"; exit 1; }

# Every `korvane-dev export` line of the README, with its MASTER and FOLDER.
mapfile -t lines < <(grep -o 'build/korvane-dev export [^`]*' "$readme")
kinds=""
for line in "${lines[@]}"; do
  cmd=${line/build\/korvane-dev/$bin}
  cmd=${cmd/MASTER/$work/Master}
  kind=$(grep -o -- '--kind [a-z0-9]*' <<<"$cmd" | cut -d' ' -f2)
  cmd=${cmd/FOLDER/$work/out-$kind}
  kinds="$kinds $kind"
  out=$(eval "$cmd" 2>&1); status=$?
  if [ $status -ne 0 ]; then
    echo "FAIL README command '$line': exit $status: $out"; fail=1; continue
  fi
  count=$(find "$work/out-$kind" -name '*.jpg' -o -name '*.JPG' | wc -l)
  if [ "$count" -ne 2 ]; then
    echo "FAIL '$line' made $count files: $(ls -R "$work/out-$kind")"; fail=1; continue
  fi
  if [ "$kind" = 2000 ]; then
    for f in a b; do
      copy=$(find "$work/out-2000" -iname "$f.jpg" | head -1)
      size=$(identify -format '%w %h' "$copy")
      long=$(tr ' ' '\n' <<<"$size" | sort -n | tail -1)
      [ "$long" = 2000 ] || { echo "FAIL copy of $f.jpg is $size"; fail=1; }
    done
    tag=$(exiftool -s3 -XMP-dc:Description "$(find "$work/out-2000" -iname a.jpg | head -1)")
    [ "$tag" = "101 ROSSI" ] || { echo "FAIL copy of a.jpg carries '$tag'"; fail=1; }
  fi
done
for want in 2000 provini; do
  grep -qw "$want" <<<"$kinds" || { echo "FAIL the README names no export --kind $want"; fail=1; }
done
[ $fail -eq 0 ] && echo "ok korvane-dev export as the README writes it"
exit $fail
