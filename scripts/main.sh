#!/usr/bin/env bash
# The main job: builds both plug-ins, installs them where Linux hosts look (~/.vst3, ~/.lv2), shows what
# a host sees of each, builds the sample library and renders a demo through both editions.
#
#   bash scripts/main.sh [ContentFolder]
#
# Without a folder the library goes to the plug-in's default Content folder
# (/opt/Kestrune/Rumblet/Content on Linux).
set -euo pipefail

content=""
if [ $# -gt 0 ]; then
    content="$(realpath -m -- "$1")"
fi
cd "$(dirname "$0")/.."

# Hosts look in the home folder's .vst3; a bare environment may not name it.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"

bash scripts/build.sh

instrument="build/Rumblet_artefacts/Release/VST3/Rumblet.vst3"
fx="build/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3"
instrument_lv2="build/Rumblet_artefacts/Release/LV2/Rumblet.lv2"
fx_lv2="build/RumbletFX_artefacts/Release/LV2/Rumblet FX.lv2"

echo
echo "== Installing the plug-ins"
# VST3 hosts look in ~/.vst3, LV2 hosts in ~/.lv2.
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
for bundle in "$instrument" "$fx" "$instrument_lv2" "$fx_lv2"; do
    case "$bundle" in
        *.lv2) target="$HOME/.lv2/$(basename "$bundle")" ;;
        *) target="$HOME/.vst3/$(basename "$bundle")" ;;
    esac
    rm -rf "$target"
    cp -R "$bundle" "$target"
    echo "Installed $target"
done

echo
echo "== What a host sees"
./build/tools/rumblet inspect "$HOME/.vst3/Rumblet.vst3" "$HOME/.vst3/Rumblet FX.vst3" | grep -v '"MIDI CC '
echo "(plus 2048 MIDI controller parameters per plug-in: the framework's VST3 controller emulation)"

echo
echo "== Building the sample library"
if [ -n "$content" ]; then
    bash scripts/build-library.sh "$content"
    export RBL_CONTENT_PATH="$content"
else
    bash scripts/build-library.sh
fi

echo
echo "== Kit levels (the demo groove and every note at full velocity, BS.1770 metering)"
./build/tools/rumblet levels --plugin "$HOME/.vst3/Rumblet.vst3" --content "${content:-/opt/Kestrune/Rumblet/Content}"

echo
echo "== Rendering the demo"
demo="build/demo"
./build/tools/rumblet demo "$demo"

./build/tools/rumblet render --plugin "$HOME/.vst3/Rumblet.vst3" \
    --midi "$demo/groove.mid" --bass "$demo/bass.wav" \
    --set autoKickBalance=1 --set reverbAmount=2.5 --bits 24 \
    --out "$demo/rumblet.wav" --save-state "$demo/rumblet.state"

./build/tools/rumblet render --plugin "$HOME/.vst3/Rumblet FX.vst3" \
    --drums "$demo/rumblet.wav" --bass "$demo/bass.wav" \
    --set internalDrums=0 --set autoKickBalance=1 --bits 24 \
    --out "$demo/rumblet-fx.wav"

echo
echo "Demo renders: $demo/rumblet.wav (Rumblet) and $demo/rumblet-fx.wav (Rumblet FX on the first render)"
