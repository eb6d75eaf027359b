#!/usr/bin/env bash
# Makes samples/sample.opus: 4 s of stereo synthesised with sox (a rising
# sweep on the left, a falling one on the right, faded in and out), encoded
# with opusenc at 64 kbit/s, 20 ms frames, a fixed serial number.
# Needs sox and opus-tools (scripts/setup installs both).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# -R: repeatable output; -D: no dither when writing 16 bits.
sox -R -D -n -r 48000 -c 2 -b 16 "$work/sample.wav" \
  synth 4 sine 220-880 sine 880-220 fade 0.2 4 0.5 vol 0.4

opusenc --quiet --serial 1952803186 --bitrate 64 --framesize 20 \
  --title "Tessaline sample" --artist "Tessaline" \
  "$work/sample.wav" "$here/sample.opus"

echo "made $here/sample.opus ($(stat -c %s "$here/sample.opus") bytes)"
