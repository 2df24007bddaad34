#!/usr/bin/env bash
# The LV2 editions as a Linux host sees them, through Debian's lilv tools (the test suite runs it):
#
#   bash scripts/check-lv2.sh <Rumblet.lv2> <Rumblet FX.lv2> <work folder>
#
# lv2ls must list both URIs; the ports must be grouped and named after the buses, with the six
# parameters. (lilv's lv2apply cannot run them: it refuses plug-ins with atom ports, which JUCE's
# LV2 client always has for MIDI and parameters. Audio and state go through Ardour instead:
# scripts/daw-session-test.sh.)
set -euo pipefail

instrument="$1"
fx="$2"
work="$3"
instrument_uri="https://kestrune.invalid/plugins/rumblet"
fx_uri="https://kestrune.invalid/plugins/rumblet-fx"

fail () { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/lv2"
# Hosts find bundles through LV2_PATH; only these two are on it.
cp -R "$instrument" "$fx" "$work/lv2/"
export LV2_PATH="$work/lv2"
# No test reads a real library.
export RBL_CONTENT_PATH="$work/no-library"

echo "== lv2ls"
lv2ls | tee "$work/lv2ls.txt"
grep -qx "$instrument_uri" "$work/lv2ls.txt" || fail "lv2ls does not list $instrument_uri"
grep -qx "$fx_uri" "$work/lv2ls.txt" || fail "lv2ls does not list $fx_uri"

echo "== lv2info"
lv2info "$instrument_uri" > "$work/instrument.txt"
lv2info "$fx_uri" > "$work/fx.txt"
grep -q 'Name:[[:space:]]*Rumblet$' "$work/instrument.txt" || fail "instrument name"
grep -q 'Name:[[:space:]]*Rumblet FX$' "$work/fx.txt" || fail "FX name"
audio_ports () { grep -c 'Symbol:[[:space:]]*audio_'"$2" "$1" || true; }
[ "$(audio_ports "$work/instrument.txt" in)" = 2 ] && [ "$(audio_ports "$work/instrument.txt" out)" = 2 ] \
    || fail "instrument: expected 2 audio inputs (the sidechain) and 2 outputs"
[ "$(audio_ports "$work/fx.txt" in)" = 4 ] && [ "$(audio_ports "$work/fx.txt" out)" = 2 ] \
    || fail "FX: expected 4 audio inputs (drums and sidechain) and 2 outputs"

# JUCE groups the ports of each bus into an LV2 port group named after the bus, and offers the
# parameters as patch properties (which lilv's tools do not set).
group_names () { awk '/a pg:(Input|Output)Group/ { getline; sub(/^[ \t]*lv2:name "/, ""); sub(/" ;$/, ""); print }' "$1/dsp.ttl" | paste -sd '|'; }
[ "$(group_names "$work/lv2/Rumblet.lv2")" = "Bass Sidechain|Stereo Out" ] || fail "instrument port groups: $(group_names "$work/lv2/Rumblet.lv2")"
[ "$(group_names "$work/lv2/Rumblet FX.lv2")" = "Drum Input|Bass Sidechain|Stereo Out" ] || fail "FX port groups: $(group_names "$work/lv2/Rumblet FX.lv2")"
for edition in Rumblet "Rumblet FX"; do
    for label in "Drum Kit" "Cave Factor" "Gravel Shine" "Auto Kick Balance" "Balance Trim" "Built-in drums"; do
        grep -q "rdfs:label \"$label\"" "$work/lv2/$edition.lv2/dsp.ttl" || fail "$edition: no parameter $label"
    done
done
echo "ports and groups: $(group_names "$work/lv2/Rumblet FX.lv2"); six parameters each"

echo "LV2 editions: listed, ports grouped after the buses, six parameters each"
