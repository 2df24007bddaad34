#!/usr/bin/env bash
# Configures and builds everything (both plug-ins in Release, tools, tests) into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Paths inside the tree hash relative, so a fresh clone elsewhere still hits the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$jobs"
