#!/usr/bin/env bash
# Builds the sample library from Debian's drum kit packages into a folder of its own and plays it
# through the built instrument: fails when a kit misses a velocity, alternation, equal-hits-at-the-
# stroke, hi-hat, stereo side, coverage, image, peak or tail target, or the kits play a groove more
# than 1 LU apart (`rumblet kits`), at a 48 kHz and a 44.1 kHz session.
#
#   bash tests/kits/check-kits.sh <rumblet_kitconvert> <rumblet> <Rumblet.vst3> <work folder>
#
# Needs hydrogen-drumkits, hydrogen-data, avldrums.lv2-soundfont and fluid-soundfont-gm
# (scripts/test.sh installs them). Under a minute.
set -euo pipefail
converter="${1:?usage: check-kits.sh <rumblet_kitconvert> <rumblet> <Rumblet.vst3> <work folder>}"
rumblet="${2:?missing rumblet}"
bundle="${3:?missing Rumblet.vst3}"
work="${4:?missing work folder}"

mkdir -p "$work"
"$converter" --jobs "$(nproc 2>/dev/null || echo 2)" "$work/Content" >"$work/convert.log" 2>&1 \
    || { tail -n 20 "$work/convert.log"; echo "check-kits: the library build failed (log: $work/convert.log)" >&2; exit 1; }
grep -E '^(live\.|Converted|check )' "$work/convert.log"

status=0
for rate in 48000 44100; do
    echo "== $rate Hz session"
    "$rumblet" kits --plugin "$bundle" --content "$work/Content" --rate "$rate" --png "$work/velocity-$rate.png" || status=1
done
exit $status
