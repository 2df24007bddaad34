#!/usr/bin/env bash
# Installs what the Windows cross build and its Wine check need, beside the Linux build's own
# packages (juceaide, JUCE's CMake config and the embedded font come from those).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-deps.sh \
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine64 \
    dpkg-dev
