#!/usr/bin/env bash
# The README's commands for 2000-pixel copies and proofs, run as the README writes them: the
# copies are 2000 pixels on their long side and carry their photo's tag and the photographer's
# author and copyright from Korvane's settings, the proofs are made. --author and --copyright
# stand in for the settings.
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

# The photographer's names in Korvane's settings (the per-user folder under XDG_CONFIG_HOME).
settings="${XDG_CONFIG_HOME:?}/Korvane"
mkdir -p "$settings"
author="Giulia D'Ambrosio"
rights="© 2026 Giulia D'Ambrosio – Città di Lecco"
printf '{"author_text": "%s", "copyright_text": "%s"}' "$author" "$rights" \
  >"$settings/config_tethering.json"
# Every EXIF and XMP author and copyright field of a copy, against the names wanted.
check_names() {  # FILE AUTHOR RIGHTS RIGHTS-ASCII
  local f=$1
  [ "$(exiftool -s3 -EXIF:Artist "$f")" = "$2" ] || { echo "FAIL $f EXIF Artist: $(exiftool -s3 -EXIF:Artist "$f")"; fail=1; }
  [ "$(exiftool -s3 -XMP-dc:Creator "$f")" = "$2" ] || { echo "FAIL $f XMP Creator: $(exiftool -s3 -XMP-dc:Creator "$f")"; fail=1; }
  [ "$(exiftool -s3 -EXIF:Copyright "$f")" = "$4" ] || { echo "FAIL $f EXIF Copyright: $(exiftool -s3 -EXIF:Copyright "$f")"; fail=1; }
  [ "$(exiftool -s3 -XMP-dc:Rights "$f")" = "$3" ] || { echo "FAIL $f XMP Rights: $(exiftool -s3 -XMP-dc:Rights "$f")"; fail=1; }
}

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
    check_names "$(find "$work/out-2000" -iname a.jpg | head -1)" "$author" "$rights" \
      "(C) 2026 Giulia D'Ambrosio - Citta di Lecco"
  fi
done
# Given on the command line, the names stand in for the settings.
if ! out=$("$bin" export "$work/Master" --dest "$work/named" --kind 2000 --author "Luca Neri" \
  --copyright "© Luca Neri" 2>&1); then
  echo "FAIL export with --author: $out"; fail=1
else
  check_names "$work/named/a.jpg" "Luca Neri" "© Luca Neri" "(C) Luca Neri"
fi
for want in 2000 provini; do
  grep -qw "$want" <<<"$kinds" || { echo "FAIL the README names no export --kind $want"; fail=1; }
done
[ $fail -eq 0 ] && echo "ok korvane-dev export as the README writes it"
exit $fail
