#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, its arguments that are absolute Linux
# paths of existing files or folders turned into Windows ones (Wine maps drive Z: to the root):
#
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENT]...
set -euo pipefail

source "$(dirname "$0")/../lib/help.sh"
opening "wine-run.sh PREFIX PROGRAM.exe [ARGUMENT]..." 2 "" "$@"

# Debian's wine64 package keeps its loader out of PATH; the wine package adds /usr/bin/wine.
wine="$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null || true)"
if [ -z "$wine" ]; then
    echo "wine-run.sh: Wine is not installed (bash scripts/windows/install-deps.sh)" >&2
    exit 1
fi

export WINEPREFIX="$1"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
mkdir -p "$WINEPREFIX"
shift

args=()
for a in "$@"; do
    # A path is a file or folder that exists, or one in an existing folder; "/qn" is a switch.
    if [[ "$a" == /* ]] && { [ -e "$a" ] || { [ "$(dirname "$a")" != / ] && [ -d "$(dirname "$a")" ]; }; }; then
        args+=("Z:${a//\//\\}")
    else
        args+=("$a")
    fi
done
"$wine" "${args[@]}" </dev/null
