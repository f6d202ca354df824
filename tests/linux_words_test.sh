#!/usr/bin/env bash
# What the programs say (logs, messages, the page) names what exists on Linux: no texts of the
# platform the design came from. Only protocol values a peer reads keep their old words.
set -u
pattern='Cocoa|IOKit|ImageCaptureCore|PTPCamera|/Applications/|sul Mac|Acquisizione Immagini|sips|Dual-Engine|macOS|Finder'
allowed='USB Direct IOKit'  # camera-bridge's connection_type, read by Korvane
fail=0
for bin in "$@"; do
  texts=$(mktemp)
  objcopy -O binary --only-section=.rodata "$bin" "$texts"
  found=$(strings -n 4 "$texts" | grep -E "$pattern" | grep -vxF "$allowed")
  rm -f "$texts"
  if [ -n "$found" ]; then
    echo "FAIL $(basename "$bin") says:"
    echo "$found" | sed 's/^/  /'
    fail=1
  else
    echo "ok $(basename "$bin")"
  fi
done
exit $fail
