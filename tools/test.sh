#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure --parallel "$jobs"
