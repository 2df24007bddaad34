#!/usr/bin/env bash
# CPU time of whole renders through the rumblet program, as a user pays it: for each case the
# demo groove, looped, is rendered --long and --short seconds long, and the difference of their
# CPU times (user and system, every thread) over the difference of their lengths is the cost of
# one audio second, with starting the program and loading the kit taken out. Each round
# renders every case with every bundle in turn, each render pinned to one CPU, so a machine
# that drifts meanwhile drifts for all of them alike. The table gives, in % of one core, the
# median long render less the median short one, and the range of the long ones.
#
#   bash bench/render-time.sh [--content DIR] [--reps N] [--cpu N] [--long S] [--short S]
#                             [--cases LIST] [--program LABEL=PROGRAM]... LABEL=BUNDLE...
#
# A case is RATE-BLOCK-dry or RATE-BLOCK-wet, e.g. 44100-64-dry (default: 48000 and 44100 Hz,
# blocks 512 and 64, dry and wet). dry is every control at its default; wet is Cave Factor 2.5
# and Auto Kick Balance learning against the demo bass (which lasts the first 16 s). DIR is the
# library (default build-compare/Content); --reps 5, --cpu 6, --long 600, --short 30 by
# default. --program renders LABEL's bundle with another rumblet program (an earlier revision's,
# to time the render host itself); the others use build/tools/rumblet. Needs python3 to loop
# the groove. Files go to build-rendertime/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

usage() { echo "usage: bash bench/render-time.sh [--content DIR] [--reps N] [--cpu N] [--long S] [--short S] [--cases LIST] [--program LABEL=PROGRAM]... LABEL=BUNDLE..." >&2; exit 2; }

content="$root/build-compare/Content"
reps=5
cpu=6
long=600
short=30
cases="48000-512-dry 44100-512-dry 48000-64-dry 44100-64-dry 48000-512-wet 44100-512-wet 48000-64-wet 44100-64-wet"
bundles=()
declare -A programs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --content) [ $# -ge 2 ] || usage; content="$(realpath -- "$2")"; shift 2 ;;
        --reps) [ $# -ge 2 ] || usage; reps="$2"; shift 2 ;;
        --cpu) [ $# -ge 2 ] || usage; cpu="$2"; shift 2 ;;
        --long) [ $# -ge 2 ] || usage; long="$2"; shift 2 ;;
        --short) [ $# -ge 2 ] || usage; short="$2"; shift 2 ;;
        --cases) [ $# -ge 2 ] || usage; cases="$2"; shift 2 ;;
        --program) [ $# -ge 2 ] && [[ "$2" == *=* ]] || usage; programs["${2%%=*}"]="$(realpath -- "${2#*=}")"; shift 2 ;;
        --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *=*) bundles+=("$1"); shift ;;
        *) usage ;;
    esac
done
[ ${#bundles[@]} -gt 0 ] || usage
command -v python3 >/dev/null || { echo "render-time.sh: python3 is not installed" >&2; exit 1; }
[ -f "$content/live.studio/kit.json" ] || { echo "render-time.sh: no library in $content" >&2; exit 1; }

rumblet="$root/build/tools/rumblet"
out="$root/build-rendertime"
mkdir -p "$out"

# The demo groove (8 bars, 16 s) repeated to last the long render.
"$rumblet" demo "$out/demo-48000" >/dev/null
"$rumblet" demo "$out/demo-44100" --rate 44100 >/dev/null
python3 - "$out/demo-48000/groove.mid" "$out/groove-long.mid" "$long" <<'PY'
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
fmt, ntracks, ppq = struct.unpack('>HHH', data[8:14])
pos, tracks = 14, []
while pos < len(data):
    length = struct.unpack('>I', data[pos + 4:pos + 8])[0]
    tracks.append(data[pos + 8:pos + 8 + length]); pos += 8 + length

def events(track):
    p, tick, status, out = 0, 0, 0, []
    while p < len(track):
        delta = 0
        while True:
            b = track[p]; p += 1; delta = (delta << 7) | (b & 0x7f)
            if b < 0x80: break
        tick += delta
        if track[p] >= 0x80: status = track[p]; p += 1
        if status == 0xff:
            kind = track[p]; n = track[p + 1]; body = bytes([0xff, kind, n]) + track[p + 2:p + 2 + n]; p += 2 + n
            if kind == 0x2f: continue
        elif status in (0xf0, 0xf7):
            n = track[p]; body = bytes([status, n]) + track[p + 1:p + 1 + n]; p += 1 + n
        else:
            n = 1 if (status & 0xf0) in (0xc0, 0xd0) else 2
            body = bytes([status]) + track[p:p + n]; p += n
        out.append((tick, body))
    return out

def varlen(v):
    b = [v & 0x7f]
    while v > 127: v >>= 7; b.insert(0, (v & 0x7f) | 0x80)
    return bytes(b)

def track_bytes(evs):
    body, last = b'', 0
    for tick, e in evs: body += varlen(tick - last) + e; last = tick
    body += varlen(0) + b'\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(body)) + body

loop_ticks = 8 * 4 * ppq  # 8 bars of 4/4
loops = math.ceil(float(sys.argv[3]) / 16.0) + 1
result = [events(tracks[0])]
for t in tracks[1:]:
    evs = events(t)
    result.append([(tick + k * loop_ticks, e) for k in range(loops) for tick, e in evs])
open(sys.argv[2], 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 1, len(result), ppq) + b''.join(track_bytes(e) for e in result))
PY

cpu_seconds () # <bundle> <rate> <block> <kind> <seconds> <rumblet program> -> user + system seconds
{
    local rumblet="$6"
    local args=(--midi "$out/groove-long.mid" --rate "$2" --block "$3" --seconds "$5")
    [ "$4" = wet ] && args+=(--bass "$out/demo-$2/bass.wav" --set autoKickBalance=1 --set reverbAmount=2.5)
    local TIMEFORMAT='%3U %3S' t
    t=$( { time RBL_CONTENT_PATH="$content" taskset -c "$cpu" "$rumblet" render --plugin "$1" "${args[@]}" \
            --out "$out/render.wav" >/dev/null 2>"$out/render.log"; } 2>&1 ) || { echo "render-time.sh: a render failed, see $out/render.log" >&2; exit 1; }
    awk -v t="$t" 'BEGIN { split (t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}

results="$out/results.txt"
: >"$results"
for ((rep = 1; rep <= reps; ++rep)); do
    echo "round $rep of $reps" >&2
    for c in $cases; do
        IFS=- read -r rate block kind <<<"$c"
        for entry in "${bundles[@]}"; do
            bundle="$(realpath -- "${entry#*=}")"
            program="${programs[${entry%%=*}]:-$rumblet}"
            a=$(cpu_seconds "$bundle" "$rate" "$block" "$kind" "$long" "$program")
            b=$(cpu_seconds "$bundle" "$rate" "$block" "$kind" "$short" "$program")
            echo "$c ${entry%%=*} $a $b" >>"$results"
        done
    done
done

# % of a core per audio second: the median long render less the median short one, and the range
# of the long renders less that median.
printf '%-15s' case
for entry in "${bundles[@]}"; do printf ' %24s' "${entry%%=*}"; done
printf '\n'
for c in $cases; do
    printf '%-15s' "$c"
    for entry in "${bundles[@]}"; do
        awk -v c="$c" -v l="${entry%%=*}" -v long="$long" -v short="$short" '
            function median (v, n,    i, j, t) {
                for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
                return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
            }
            BEGIN { n = 0 }
            $1 == c && $2 == l { a[n] = $3; b[n] = $4; ++n }
            END {
                s = median(b, n); m = median(a, n); k = 100 / (long - short)
                printf " %8.3f (%.3f-%.3f)", k * (m - s), k * (a[0] - s), k * (a[n - 1] - s)
            }' "$results"
    done
    printf '\n'
done
