#!/usr/bin/env bash
# Paints both editors in every documented state with the Linux build and, under Wine, with the
# Windows cross build, and requires the same layout: shapes and pictures pixel for pixel, text
# differing only in its smoothing.
#
#   check-windows-editor.sh LINUX_SNAPSHOT_TOOL WINDOWS_BUILD_FOLDER WORK_FOLDER
set -euo pipefail

tool="$1" win_build="$2" work="$3"
win_tool="$win_build/rumblet_snapshot.exe"
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
wine="$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null || true)"

if [ ! -f "$win_tool" ]; then
    echo "Windows snapshot tool not built (bash scripts/windows.sh): skipped"
    exit 0
elif [ -n "$(find "$source_root/source" "$source_root/resources" "$source_root/tests/snapshot" "$source_root/tests/support" -newer "$win_tool" -print -quit 2>/dev/null)" ]; then
    echo "Windows snapshot tool older than the sources (bash scripts/windows.sh rebuilds it): skipped"
    exit 0
elif [ -z "$wine" ]; then
    echo "Wine not installed: skipped"
    exit 0
fi

rm -rf "$work"
mkdir -p "$work"
"$tool" "$work/linux" >/dev/null

export WINEPREFIX="$win_build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
# Wine maps drive Z: to the root folder.
"$wine" "$win_tool" "Z:${work//\//\\}\\windows" </dev/null

"$tool" --compare "$work/linux" "$work/windows"
