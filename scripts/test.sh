#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds the Linux and the Windows modules, runs
# every test through CTest, then the unit and host suites again under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer (a clang build of their own).
set -euo pipefail
cd "$(dirname "$0")/.."

# The drum kit recordings the library check (kits.TargetsThroughBundle) builds its kits from
# (about 290 MB to download on a clean machine, 120 MB of it the FluidR3 font), Ardour for the session test (label daw),
# installed here rather than from a test while others run, the clang-format of the layout check,
# what the Windows download check drives the installer's wizard with (an X server, window and
# screenshot tools), and FUSE with fusepy for the share that stops answering
# (tests/support/stalling_fs.py).
bash scripts/install-deps.sh hydrogen-drumkits hydrogen-data avldrums.lv2-soundfont fluid-soundfont-gm ardour clang-format \
    xvfb xdotool x11-utils x11-apps netpbm unzip fuse3 python3-fusepy

bash scripts/build.sh

# The Windows modules, cross-built and then compared with the Linux ones under Wine by the tests.
RBL_WIN_SKIP_COMPARE=1 bash scripts/windows.sh

# The installers, which the package tests install and use.
bash scripts/package.sh

# The engine's run-against-frame equivalence also plays every kit of the library package.sh built.
export RBL_EQUIVALENCE_CONTENT="$PWD/build/package/Content"
[ -f "$RBL_EQUIVALENCE_CONTENT/live.unruly/kit.json" ] || { echo "test.sh: no library in $RBL_EQUIVALENCE_CONTENT" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure --parallel "$jobs"

# Under the sanitizers the synthetic kits are enough: the real ones would only be slow.
RBL_EQUIVALENCE_CONTENT= bash scripts/sanitize.sh address
