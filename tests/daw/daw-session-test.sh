#!/usr/bin/env bash
# Plays both editions inside a headless Ardour 7 session, as a user's project would:
#  1. a MIDI track through Rumblet plays a bar of kick and snare after a bar of lead-in, with Cave
#     Factor (and for LV2 the kit) set through Ardour; the export must sound, start within 1 ms of
#     the beat and ring on;
#  2. the saved session is reopened in a new process and those values must come back;
#  3. that bar, bounced by Ardour, loops on an audio track through Rumblet FX with a synth bass on
#     its "Bass Sidechain" input only; the export must start on the beat with no bass in it, and
#     Auto Kick Balance must have changed the kick by the last bar, which only the sidechain allows.
# Each Ardour process does one job and closes its session (see tests/daw/common.lua); Ardour runs
# 512-frame cycles and, on processors with AVX-512, its AVX routines (see ARDOUR_FPU_FLAGS below).
# Ardour reads no LV2 patch property back, so for LV2 the values are read from the state the
# plug-in saves (tests/daw/common.lua). Both formats mark their sidechain, so Ardour gives Rumblet
# FX its two sidechain ports by itself.
#
# Usage: tests/daw/daw-session-test.sh <Rumblet bundle> <Rumblet FX bundle> [<Rumblet bundle> <Rumblet FX bundle>] <work folder>
# A pair is two .vst3 or two .lv2 bundles; give one pair of each to test both formats, one after
# the other, each in <work folder>/vst3 or /lv2. The kit library comes from RBL_CONTENT_PATH, or
# the plug-in's default Content folder. RBL_DAW_DEB may name the Debian package of the plug-ins,
# whose bundles are then played instead of the given ones.
set -euo pipefail

usage="usage: $0 <Rumblet bundle> <Rumblet FX bundle> [<Rumblet bundle> <Rumblet FX bundle>] <work folder>"
if [ $# -ne 3 ] && [ $# -ne 5 ]; then
    echo "$usage" >&2
    exit 2
fi

root="$(cd "$(dirname "$0")/../.." && pwd)"
lua_dir="$root/tests/daw"
args=("$@")
work="${args[$# - 1]}"
# Bundles may be given as paths inside them ("…/Contents/x86_64-linux/../.."): the format is read
# from the bundle's own name.
for ((i = 0; i < $# - 1; ++i)); do
    args[i]="$(realpath -m -- "${args[i]}")"
done

fail() {
    echo "daw-session-test: FAIL: $*" >&2
    exit 1
}

# The format of each pair, from its bundles' names.
formats=()
for ((i = 0; i + 1 < $# - 1; i += 2)); do
    instrument="${args[i]}" effect="${args[i + 1]}"
    format="${instrument##*.}"
    [ "$format" = vst3 ] || [ "$format" = lv2 ] || fail "'$instrument' is neither a .vst3 nor a .lv2 bundle"
    [ "${effect##*.}" = "$format" ] || fail "'$instrument' and '$effect' are not of one format"
    for b in "$instrument" "$effect"; do
        [ -d "$b" ] || fail "no $format bundle at '$b'"
    done
    [[ " ${formats[*]} " != *" $format "* ]] || fail "two pairs of $format bundles"
    formats+=("$format")
done

# Where the test command has built the Debian package (RBL_DAW_DEB), the plug-ins come from it,
# unpacked here, as a musician installs them; a package older than the given bundles is stale
# and the bundles are used instead.
deb="${RBL_DAW_DEB:-}"
if [ -n "$deb" ] && [ -f "$deb" ]; then
    stale=""
    for ((i = 0; i < $# - 1; ++i)); do
        [ -z "$(find "${args[i]}" -type f -newer "$deb" -print -quit)" ] || stale="${args[i]}"
    done
    if [ -n "$stale" ]; then
        echo "plug-ins: the build's ($deb is older than $stale)"
    else
        rm -rf "$work/deb"
        mkdir -p "$work/deb"
        dpkg-deb -x "$deb" "$work/deb"
        for ((i = 0; i < $# - 1; ++i)); do
            b="$work/deb/usr/lib/${args[i]##*.}/$(basename "${args[i]}")"
            [ -d "$b" ] || fail "$deb holds no $(basename "${args[i]}")"
            args[i]="$b"
        done
        echo "plug-ins: from $(basename "$deb")"
    fi
fi

bash "$root/scripts/install-deps.sh" ardour
command -v ardour7-lua > /dev/null || fail "ardour7-lua is missing after installing Ardour"
scanner="$(ls /usr/lib/ardour7/ardour-vst3-scanner 2> /dev/null || true)"
[ -x "$scanner" ] || fail "Ardour's ardour-vst3-scanner is not in /usr/lib/ardour7"
lv2_host=(/usr/lib/lv2/reasonablesynth.lv2)
for b in "${lv2_host[@]}"; do
    [ -d "$b" ] || fail "no LV2 bundle at $b"
done

# Ardour 7.3 picks its mixing routines by what the processor offers. Its AVX-512 ones (on
# processors with AVX-512F) start on buffers that are not 64-byte aligned 8 or 4 samples at a time
# without checking that so many are left, and so read and write up to 7 samples past the end: in
# an export they write past the end of a buffer that Ardour's own export code later frees, and
# glibc aborts (in sessions of Ardour's own plug-ins as well; see docs/daw.md). ARDOUR_FPU_FLAGS, Ardour's override of what it
# detects (PBD::FPU's flags: 0x1 flush to zero and 0x4 SSE, 0x2 denormals are zero and 0x8 SSE2,
# 0x10 AVX, 0x40 FMA, 0x80 AVX-512F), gives it this processor's features less AVX-512F.
fpu_flags() {
    local f v=0
    f=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
    [[ "$f" != *" sse "* ]] || v=$((v | 0x5))
    [[ "$f" != *" sse2 "* ]] || v=$((v | 0xa))
    [[ "$f" != *" avx "* ]] || v=$((v | 0x10))
    [[ "$f" != *" avx "* || "$f" != *" fma "* ]] || v=$((v | 0x40))
    echo "$v"
}
export ARDOUR_FPU_FLAGS="${ARDOUR_FPU_FLAGS:-$(fpu_flags)}"
echo "Ardour's processor features: ARDOUR_FPU_FLAGS=$ARDOUR_FPU_FLAGS (AVX-512 left out)"

start_all=$(date +%s%N)

# Seconds since a date +%s%N stamp, to a tenth.
since() {
    local ds=$((($(date +%s%N) - $1) / 100000000))
    echo "$((ds / 10)).$((ds % 10))"
}

# A home of its own: Ardour's settings, scan cache and ~/.vst3 (the VST3 path Ardour 7 searches
# besides /usr/lib/vst3 and /usr/local/lib/vst3) must not mix with the user's. LV2_PATH replaces
# the system folders, so no installed copy can stand in for the bundles. A second folder holds
# Ardour's synth, which plays the bass. Debian's Ardour installs no LV2 core vocabulary, so lilv
# knows no lv2:InstrumentPlugin there: Ardour tells Rumblet for an instrument only because its
# sidechain ports carry lv2:isSideChain and so count as no main input. The bundles are copied so
# that a rebuild during the run cannot swap them.
rm -rf "$work/home" "$work/lv2-bundles" "$work/lv2-host" "$work/vst3" "$work/lv2"
mkdir -p "$work/home/.vst3" "$work/lv2-bundles" "$work/lv2-host"
work="$(cd "$work" && pwd)"
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export LV2_PATH="$work/lv2-bundles:$work/lv2-host"
ln -s "${lv2_host[@]}" "$work/lv2-host/"
echo "kit library: ${RBL_CONTENT_PATH:-the default Content folder of the plug-in}"

# The exports are 32-bit float without dither (Ardour's own float WAV format, in a preset of the
# test's own; tests/daw/common.lua names it), so a damaged sample shows as |x| >= 1.
mkdir -p "$XDG_CONFIG_HOME/ardour7/export"
cat > "$XDG_CONFIG_HOME/ardour7/export/rumblet-float.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="7a3c5e21-0d4b-4c8e-9f61-52624472f10a" name="Rumblet test: WAV float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML
[ -f "/usr/share/ardour7/export/BWAV 32float Export.format" ] || fail "Ardour's float WAV export format is missing"

# Runs one Lua script in its own Ardour process. ardour7-lua can exit 0 after a script error, so a
# step counts only when the script printed its closing marker, which it does once its session is
# closed, and when Ardour then ended cleanly. Any other end fails, a crash with its signal.
step() {
    local name="$1"
    shift
    local t0 log why rc=0
    t0=$(date +%s%N)
    log="$out/$name.log"
    case $name in
        build-drums) rm -rf "$session" "$out/export/drums.wav" ;;
        build-fx) rm -f "$out/export/fx.wav" ;;
    esac
    timeout 600 nice -n 10 ardour7-lua "$lua_dir/$name.lua" "$@" > "$log" 2>&1 || rc=$?
    if [ $rc -ne 0 ] || ! grep -q "^RBL-OK $name\$\|^RBL-DAMAGED $name\$" "$log"; then
        grep -v 'encoder is not available' "$log" | tail -n 20 >&2
        why="$(grep -m1 '^FAIL: ' "$log" | cut -c7-)" || why="no result, see the log above"
        [ $rc -le 128 ] || [ $rc = 124 ] || why="Ardour died of signal $((rc - 128)) ($(kill -l $((rc - 128)) 2> /dev/null || echo '?'))${why:+; $why}"
        [ $rc != 124 ] || why="timed out after 600 s"
        fail "$format $name, exit code $rc: $why"
    fi
    grep -v '^RBL-OK\|encoder is not available\|Reasonable Synth\|Butler drops\|call-slot\|call slot\|DummyMidiBuffer' "$log" || true
    echo "$name: $(since "$t0") s"
}

# Checks an export; one that shows Ardour's own export fault (check-mix.lua) is made once more,
# and the log says so.
#   checked_export <build step> <wav> <build arguments>... -- <check-mix arguments>...
checked_export() {
    local build="$1" wav="$2" build_args=() try
    shift 2
    while [ "$1" != -- ]; do build_args+=("$1"); shift; done
    shift
    for try in 1 2; do
        step check-mix "$out/export/$wav" "$@"
        grep -q '^RBL-DAMAGED check-mix$' "$out/check-mix.log" || return 0
        [ $try = 1 ] || fail "$format $wav: Ardour's export fault twice in a row"
        echo "$format $wav: Ardour damaged the export ($(grep -m1 "^Ardour's export fault" "$out/check-mix.log")); exporting once more"
        step "$build" "${build_args[@]}"
    done
}

cave=3.5
kit=3 # LV2 only: Live Raw, not the default and the quickest to load
bars=10

for ((i = 0; i < ${#formats[@]}; i++)); do
    format="${formats[i]}"
    instrument="${args[2 * i]}" effect="${args[2 * i + 1]}"
    out="$work/$format"
    mkdir -p "$out/export"
    session="$out/session"

    if [ "$format" = vst3 ]; then
        cp -a "$instrument" "$effect" "$HOME/.vst3/"
        # Ardour 7 loads a VST3 only once its scanner has cached it, keyed by the bundle's path as found.
        LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/$(basename "$instrument")" "$HOME/.vst3/$(basename "$effect")" \
            > "$out/scan.log" 2>&1 || { cat "$out/scan.log" >&2; fail "the VST3 scanner rejected a bundle"; }
        [ "$(find "$XDG_CACHE_HOME/ardour7/vst" -name '*.v3i' | wc -l)" -eq 2 ] || fail "the VST3 scan cache lacks a bundle"
    else
        cp -a "$instrument" "$effect" "$work/lv2-bundles/"
    fi

    echo "== $format: Rumblet on a MIDI track"
    step build-drums "$format" "$session" rumblet "$out/export" "$cave" "$kit"
    checked_export build-drums drums.wav "$format" "$session" rumblet "$out/export" "$cave" "$kit" -- 1 500

    echo "== $format: the saved session, reopened"
    step reopen-drums "$format" "$session" rumblet "$cave" "$kit"

    echo "== $format: Rumblet FX on a drum loop, bass on the sidechain"
    step build-fx "$format" "$session" rumblet "$out/export" "$bars"
    checked_export build-fx fx.wav "$format" "$session" rumblet "$out/export" "$bars" -- "$bars" 250 0.25
done

echo "daw-session-test: all passed (${formats[*]}) in $(since "$start_all") s"
