#!/usr/bin/env bash
# Fails when clang-format would change a C++ file of the project, and names the files.
# The layout is .clang-format's, as Debian 12's clang-format (14) applies it.
#
#   bash tests/format/check-format.sh          check (exit 1 when a file would change)
#   bash tests/format/check-format.sh --fix    rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/../.."

case "${1:-}" in
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    ""|--fix) ;;
    *) echo "check-format.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null; then
    echo "check-format.sh: clang-format is not installed (bash scripts/install-deps.sh clang-format)" >&2
    exit 77
fi

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format.sh: no C++ files found (run it inside the git checkout)" >&2
    exit 1
fi
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
    exit 0
fi

mapfile -t changed < <(clang-format --dry-run "${files[@]}" 2>&1 | sed -nE 's/^(.+):[0-9]+:[0-9]+: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#changed[@]} -gt 0 ]; then
    echo "check-format.sh: $(clang-format --version | head -1) would change ${#changed[@]} file(s) (bash tests/format/check-format.sh --fix):" >&2
    printf '  %s\n' "${changed[@]}" >&2
    exit 1
fi
echo "check-format.sh: ${#files[@]} files as .clang-format lays them out"
