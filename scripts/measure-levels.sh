#!/usr/bin/env bash
# Measures every kit's level as a user hears it: the demo groove and every drum note once at full
# velocity, rendered through the instrument's bundle with Cave Factor and Gravel Shine at 0, and
# metered by ffmpeg's EBU R128 filter (integrated loudness, true peak, sample peak). Prints a
# table and fails when a kit misses the levels the kit converter promises.
#
#   bash scripts/measure-levels.sh <ContentFolder> [Rumblet.vst3]
#
# Needs the Linux build (bash scripts/build.sh) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
content="$(realpath -- "${1:?usage: measure-levels.sh <ContentFolder> [Rumblet.vst3]}")"
plugin="${2:-build/Rumblet_artefacts/Release/VST3/Rumblet.vst3}"
work="build/levels"
mkdir -p "$work"
export RBL_CONTENT_PATH="$content"

./build/tools/rumblet_demo "$work" >/dev/null

# ffmpeg's summary: integrated loudness, then sample peak, then true peak.
meter () # <file.wav> -> "I samplePeak truePeak"
{
    ffmpeg -hide_banner -nostats -i "$1" -af ebur128=peak=true+sample -f null - 2>&1 \
        | awk '/Summary:/ { s = 1 } s && /I:/ { i = $2 } s && /Sample peak:/ { p = "sample" } s && /True peak:/ { p = "true" }
               s && /Peak:/ { if (p == "sample") sp = $2; else tp = $2 } END { print i, sp, tp }'
}

names=("Live Studio" "Live Soft Beater" "Live Vintage" "Live Raw")  # the catalog's order
status=0
loudest=-1000 quietest=1000
printf '| Kit | Name | Groove (LUFS) | Groove true peak (dBTP) | Loudest full-velocity hit (dBFS) |\n|---|---|---|---|---|\n'
for kit in 0 1 2 3; do
    ./build/tools/rumblet_render --plugin "$plugin" --midi "$work/groove.mid" --set kit=$kit \
        --out "$work/groove-kit$kit.wav" >/dev/null 2>&1
    ./build/tools/rumblet_render --plugin "$plugin" --midi "$work/hits.mid" --set kit=$kit \
        --out "$work/hits-kit$kit.wav" >/dev/null 2>&1
    read -r lufs _ truePeak <<<"$(meter "$work/groove-kit$kit.wav")"
    read -r _ hitPeak _ <<<"$(meter "$work/hits-kit$kit.wav")"

    printf '| %s | %s | %s | %s | %s |\n' "$kit" "${names[$kit]}" "$lufs" "$truePeak" "$hitPeak"

    awk -v tp="$truePeak" 'BEGIN { exit !(tp < -3.0) }' || { echo "kit $kit: the groove's true peak is not below -3 dBTP" >&2; status=1; }
    awk -v hp="$hitPeak" 'BEGIN { exit !(hp <= -6.0) }' || { echo "kit $kit: a full-velocity hit peaks above -6 dBFS" >&2; status=1; }
    loudest="$(awk -v a="$loudest" -v b="$lufs" 'BEGIN { print (b > a ? b : a) }')"
    quietest="$(awk -v a="$quietest" -v b="$lufs" 'BEGIN { print (b < a ? b : a) }')"
done
spread="$(awk -v a="$loudest" -v b="$quietest" 'BEGIN { printf "%.1f", a - b }')"
echo
echo "Spread of the groove's loudness between kits: $spread LU"
awk -v s="$spread" 'BEGIN { exit !(s <= 1.0) }' || { echo "the kits are more than 1 LU apart" >&2; status=1; }
exit $status
