#!/usr/bin/env bash
# Builds Rumblet's sample library: installs Debian's drum kit packages (the Hydrogen kits, the
# AVL SoundFonts and the FluidR3 General MIDI font for its percussion) when missing, builds the converter when needed and writes the four kits into a
# Content folder.
#
#   bash scripts/build-library.sh [ContentFolder] [converter options...]
#
# ContentFolder defaults to the plug-in's default library, /opt/Kestrune/Rumblet/Content.
# Kit folders already there are replaced; nothing else in the folder is touched.
set -euo pipefail

content="/opt/Kestrune/Rumblet/Content"
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
    content="$(realpath -m -- "$1")"  # relative to where the script was started
    shift
fi
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# 1. The recordings and the build's own packages: Debian's only, apt only when one is missing.
bash scripts/install-deps.sh hydrogen-drumkits hydrogen-data avldrums.lv2-soundfont fluid-soundfont-gm

# 2. The converter.
build_dir="build"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
log="$build_dir/kitconvert-build.log"
echo "Building rumblet_kitconvert (log: $log)"
if ! cmake --build "$build_dir" --target rumblet_kitconvert --parallel "$(nproc 2>/dev/null || echo 2)" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "Building rumblet_kitconvert failed; the whole log is $log" >&2
    exit 1
fi

converter="$build_dir/tools/kitconvert/rumblet_kitconvert"

# 3. The library. Writing under /opt needs root.
parent="$content"
while [ ! -e "$parent" ]; do parent="$(dirname "$parent")"; done
run=("$converter" "$content" "$@")
if [ ! -w "$parent" ] && [ -n "$SUDO" ]; then
    echo "$parent is not writable: running the converter with sudo"
    run=(sudo "${run[@]}")
fi
"${run[@]}"
