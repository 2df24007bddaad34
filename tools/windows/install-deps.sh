#!/usr/bin/env bash
# Installs what the Windows cross build and its Wine check need, from Debian's packages only.
# Idempotent: when every package is already there it returns without touching apt.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The Linux build's own packages: juceaide, JUCE's CMake config and the embedded font come from there.
bash tools/install-deps.sh

packages=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64
    dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
