#!/usr/bin/env bash
# The main job: builds both plug-ins, installs them where Linux hosts look (~/.vst3) and prints
# what a host sees of each.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh

instrument="build/Rumblet_artefacts/Release/VST3/Rumblet.vst3"
fx="build/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3"

mkdir -p "$HOME/.vst3"
for bundle in "$instrument" "$fx"; do
    target="$HOME/.vst3/$(basename "$bundle")"
    rm -rf "$target"
    cp -R "$bundle" "$target"
    echo "Installed $target"
done

./build/tools/rumblet_inspect "$HOME/.vst3/Rumblet.vst3" "$HOME/.vst3/Rumblet FX.vst3" | grep -v '"MIDI CC '
