#!/usr/bin/env bash
# Builds Rumblet's sample library: installs Debian's Hydrogen drum kit packages when missing,
# builds the converter when needed and writes the four kits into a Content folder.
#
#   bash tools/build-library.sh [ContentFolder] [converter options...]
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

# 1. The recordings: Debian's packages only, apt only when one is missing.
packages=(hydrogen-drumkits hydrogen-data)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# 2. The converter. A fresh checkout gets the build dependencies and a configured build first;
#    a build configured before the converter existed is configured again.
build_dir="build"
lock="/tmp/rumblet-build.lock"
locked() {
    if [ -e "$lock" ]; then flock "$lock" "$@"; else "$@"; fi
}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    bash tools/install-deps.sh
    locked cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
elif ! grep -q "rumblet_kitconvert" "$build_dir/build.ninja" 2>/dev/null \
        && ! grep -rqs "rumblet_kitconvert" "$build_dir/Makefile" "$build_dir/tools/Makefile"; then
    locked cmake -S . -B "$build_dir" >/dev/null
fi
log="$build_dir/kitconvert-build.log"
echo "Building rumblet_kitconvert (log: $log)"
if ! locked cmake --build "$build_dir" --target rumblet_kitconvert --parallel "$(nproc 2>/dev/null || echo 2)" >"$log" 2>&1; then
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
