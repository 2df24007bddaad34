#!/usr/bin/env bash
# The LV2 editions as a Linux host sees them, through Debian's lilv tools (the test suite runs it):
#
#   bash tests/host/check-lv2.sh <Rumblet.lv2> <Rumblet FX.lv2> <work folder>
#
# lv2ls must list both URIs; the instrument must be one even where LV2's core data is missing; the
# ports must be grouped and named after the buses, the sidechain ports marked as such, with the
# six parameters; the effect is classed as a dynamics plug-in, and lv2_validate finds no error. (lilv's lv2apply cannot run them: it refuses plug-ins with atom ports, which JUCE's
# LV2 client always has for MIDI and parameters. Audio and state go through Ardour instead:
# tests/daw/daw-session-test.sh.)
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

# The sidechain ports carry lv2:isSideChain (added to JUCE's manifest at build time): hosts that
# count audio inputs then see the instrument as one, and the FX edition with one main input pair.
sidechain_ports () { grep -c 'Properties:.*lv2core#isSideChain' "$1" || true; }
[ "$(sidechain_ports "$work/instrument.txt")" = 2 ] || fail "instrument: the two sidechain ports lack lv2:isSideChain"
[ "$(sidechain_ports "$work/fx.txt")" = 2 ] || fail "FX: the two sidechain ports lack lv2:isSideChain"
sed -n '/Port 0:/,/Port 2:/p' "$work/fx.txt" | grep -q 'isSideChain' && fail "FX: the drum input (ports 0 and 1) is marked as a sidechain"
grep -q 'pg:mainInput' "$work/lv2/Rumblet.lv2/dsp.ttl" && fail "instrument: the sidechain is named as its main input"
# Only our bundles are on LV2_PATH, as in a system without LV2's core vocabulary: the instrument's
# bundle must still make it an instrument.
grep -q 'Class:[[:space:]]*Instrument Plugin$' "$work/instrument.txt" || fail "instrument: lilv does not see an instrument without LV2's core data"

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

# The effect is listed among effects by its kind, as its VST3 subcategory "Fx|Dynamics" says.
grep -q 'Class:[[:space:]]*Dynamics Plugin$' "$work/fx.txt" || fail "FX: lilv does not class it as a dynamics effect"
# The empty homepage and e-mail are left out, not written as the bundle's own file:// address.
for f in "$work/instrument.txt" "$work/fx.txt"; do
    if grep -E '^[[:space:]]*Author' "$f" | grep -q 'file:'; then fail "$(basename "$f" .txt): author data names a file: $(grep -E '^[[:space:]]*Author' "$f" | tr '\n' ' ')"; fi
done

echo "== lv2_validate"
# It splits its arguments at spaces, so each bundle is checked under a name without one; LV2's
# own vocabularies come from Debian's lv2-dev.
for edition in Rumblet "Rumblet FX"; do
    copy="$work/validate/${edition// /-}.lv2"
    mkdir -p "$work/validate"
    cp -R "$work/lv2/$edition.lv2" "$copy"
    lv2_validate "$copy"/*.ttl >"$copy.txt" 2>&1 || true
    grep -q '^Found 0 errors' "$copy.txt" && ! grep -q '^error' "$copy.txt" \
        || { grep -A3 '^error' "$copy.txt" | head -n 20 >&2; fail "$edition: lv2_validate reports errors"; }
    echo "$edition: $(grep '^Found' "$copy.txt")"
done

echo "LV2 editions: listed, classed, ports grouped after the buses, six parameters each, valid LV2 data"
