#!/usr/bin/env bash
# Counts the instructions processBlock spends (callgrind, exact, so no run-to-run drift) for
# instrument bundles rendered by the rumblet program:
#   dry   the demo groove, every control at its default (no reverb, Gravel Shine 0, analysis off),
#         until the output has gone quiet;
#   idle  one minute with no kit at all and nothing played;
#   wet   the demo groove with Cave Factor 2.5 and Auto Kick Balance learning against the bass.
#
#   bash bench/callgrind.sh [--content DIR] [--cases "dry idle wet"] [--functions N]
#                           [--rate HZ] [--block FRAMES] [--seconds S] LABEL=BUNDLE...
#
# DIR is the library the groove plays (default build-compare/Content, as compare-renders.sh
# builds it). --functions lists each case's N costliest functions by their own instructions,
# not counting what they call. --rate and --block are the render's (default 48000 and 512);
# --seconds renders exactly that long and adds millions of instructions per audio second.
# Output files go to build-callgrind/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

usage() { echo "usage: bash bench/callgrind.sh [--content DIR] [--cases LIST] [--functions N] [--rate HZ] [--block FRAMES] [--seconds S] LABEL=BUNDLE..." >&2; exit 2; }

content="$root/build-compare/Content"
cases="dry idle wet"
functions=0
rate=48000
block=512
seconds=""
bundles=()
while [ $# -gt 0 ]; do
    case "$1" in
        --content) [ $# -ge 2 ] || usage; content="$(realpath -- "$2")"; shift 2 ;;
        --cases) [ $# -ge 2 ] || usage; cases="$2"; shift 2 ;;
        --functions) [ $# -ge 2 ] || usage; functions="$2"; shift 2 ;;
        --rate) [ $# -ge 2 ] || usage; rate="$2"; shift 2 ;;
        --block) [ $# -ge 2 ] || usage; block="$2"; shift 2 ;;
        --seconds) [ $# -ge 2 ] || usage; seconds="$2"; shift 2 ;;
        --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *=*) bundles+=("$1"); shift ;;
        *) usage ;;
    esac
done
[ ${#bundles[@]} -gt 0 ] || usage
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 1; }
[ -f "$content/live.studio/kit.json" ] || { echo "callgrind.sh: no library in $content" >&2; exit 1; }

rumblet="$root/build/tools/rumblet"
out="$root/build-callgrind"
mkdir -p "$out/demo-$rate" "$out/empty"
"$rumblet" demo "$out/demo-$rate" --rate "$rate" >/dev/null

run_case () # <case> <bundle> <callgrind output>
{
    local args=()
    case "$1" in
        dry) args=(--midi "$out/demo-$rate/groove.mid") ;;
        idle) args=(--seconds 60) ;;
        wet) args=(--midi "$out/demo-$rate/groove.mid" --bass "$out/demo-$rate/bass.wav" --set autoKickBalance=1 --set reverbAmount=2.5) ;;
        *) echo "callgrind.sh: unknown case $1" >&2; exit 2 ;;
    esac
    args+=(--rate "$rate" --block "$block")
    local length="$seconds"
    if [ "$1" = idle ]; then [ -n "$length" ] && length=60; else [ -n "$length" ] && args+=(--seconds "$length"); fi
    local library="$content"
    [ "$1" = idle ] && library="$out/empty/none"
    RBL_CONTENT_PATH="$library" valgrind --tool=callgrind --toggle-collect='*RumbletProcessor::processBlock*' \
        --callgrind-out-file="$3" "$rumblet" render --plugin "$2" "${args[@]}" --out "${3%.out}.wav" >/dev/null 2>"${3%.out}.log"
    local count
    count=$(grep -o 'Collected : [0-9]*' "${3%.out}.log" | grep -o '[0-9]*$')
    [ "${count:-0}" -gt 0 ] || { echo "callgrind.sh: nothing counted, see ${3%.out}.log" >&2; exit 1; }
    if [ -n "$seconds" ]; then
        awk -v n="$count" -v s="$length" 'BEGIN { printf "%15d %12.2f\n", n, n / s / 1e6 }'
    else
        printf '%15d\n' "$count"
    fi
}

if [ -n "$seconds" ]; then
    printf '%-6s %-16s %15s %12s\n' case bundle instructions 'M per s'
else
    printf '%-6s %-16s %15s\n' case bundle instructions
fi
for c in $cases; do
    for entry in "${bundles[@]}"; do
        label="${entry%%=*}"
        bundle="$(realpath -- "${entry#*=}")"
        file="$out/$c-$label-$rate-$block.out"
        printf '%-6s %-16s %s\n' "$c" "$label" "$(run_case "$c" "$bundle" "$file")"
        if [ "$functions" -gt 0 ]; then
            callgrind_annotate --threshold=100 "$file" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | grep -v 'PROGRAM TOTALS' \
                | sed -E 's/ \[[^]]*\]$//; s/^/        /' | sed -n "1,${functions}p"
        fi
    done
done
