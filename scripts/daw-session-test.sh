#!/usr/bin/env bash
# Plays both editions inside a headless Ardour 7 session, as a user's project would:
#  1. a MIDI track through Rumblet plays a bar of kick and snare after a bar of lead-in, with Cave
#     Factor set through Ardour; the export must sound, start within 1 ms of the beat and ring on;
#  2. the saved session is reopened in a new process and Cave Factor must come back;
#  3. that bar, bounced by Ardour, loops on an audio track through Rumblet FX with a synth bass on
#     its "Bass Sidechain" input only; the export must start on the beat with no bass in it, and
#     Auto Kick Balance must have changed the kick by the last bar, which only the sidechain allows.
# Each Ardour process does one job: Ardour 7.3 is fragile with more (see tests/daw/common.lua).
#
# Usage: scripts/daw-session-test.sh <Rumblet.vst3> <Rumblet FX.vst3> <work folder>
# The kit library comes from RBL_CONTENT_PATH, or the plug-in's default Content folder.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 <Rumblet.vst3> <Rumblet FX.vst3> <work folder>" >&2
    exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
lua_dir="$root/tests/daw"
instrument="$1"
effect="$2"
work="$3"

fail() {
    echo "daw-session-test: FAIL: $*" >&2
    exit 1
}

for b in "$instrument" "$effect"; do
    [ -d "$b" ] || fail "no VST3 bundle at '$b'"
done

bash "$root/scripts/install-deps.sh" ardour
command -v ardour7-lua > /dev/null || fail "ardour7-lua is missing after installing Ardour"
scanner="$(ls /usr/lib/ardour7/ardour-vst3-scanner 2> /dev/null || true)"
[ -x "$scanner" ] || fail "Ardour's ardour-vst3-scanner is not in /usr/lib/ardour7"

start_all=$(date +%s%N)

# Seconds since a date +%s%N stamp, to a tenth.
since() {
    local ds=$((($(date +%s%N) - $1) / 100000000))
    echo "$((ds / 10)).$((ds % 10))"
}

# A home of its own: Ardour's settings, scan cache and ~/.vst3 (the VST3 path Ardour 7 searches
# besides /usr/lib/vst3 and /usr/local/lib/vst3) must not mix with the user's. The bundles are
# copied so that a rebuild during the run cannot swap them.
rm -rf "$work/home" "$work/session" "$work/export"
mkdir -p "$work/home/.vst3" "$work/export"
work="$(cd "$work" && pwd)"
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
cp -a "$instrument" "$effect" "$HOME/.vst3/"
bundles=("$HOME/.vst3/$(basename "$instrument")" "$HOME/.vst3/$(basename "$effect")")
echo "kit library: ${RBL_CONTENT_PATH:-the default Content folder of the plug-in}"

# Ardour 7 loads a VST3 only once its scanner has cached it, keyed by the bundle's path as found.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "${bundles[@]}" \
    > "$work/scan.log" 2>&1 || { cat "$work/scan.log" >&2; fail "the VST3 scanner rejected a bundle"; }
[ "$(find "$XDG_CACHE_HOME/ardour7/vst" -name '*.v3i' | wc -l)" -eq 2 ] || fail "the VST3 scan cache lacks a bundle"

# Runs one Lua script in its own Ardour process. ardour7-lua can exit 0 after a script error, so a
# step counts only when the script printed its closing marker.
step() {
    local name="$1"
    shift
    local t0 log why rc=0
    t0=$(date +%s%N)
    log="$work/$name.log"
    timeout 600 nice -n 10 ardour7-lua "$lua_dir/$name.lua" "$@" > "$log" 2>&1 || rc=$?
    if ! grep -q "^RBL-OK $name\$" "$log"; then
        grep -v 'encoder is not available' "$log" | tail -n 20 >&2
        why="$(grep -m1 '^FAIL: ' "$log" | cut -c7-)" || why="no result, see the log above"
        fail "$name, exit code $rc: $why"
    fi
    grep -v '^RBL-OK\|encoder is not available\|Reasonable Synth\|Butler drops\|call-slot\|call slot\|DummyMidiBuffer' "$log" || true
    echo "$name: $(since "$t0") s"
}

session="$work/session"
cave=3.5
bars=10

echo "== Rumblet on a MIDI track"
step build-drums "$session" rumblet "$work/export" "$cave"
step check-mix "$work/export/drums.wav" 1 500

echo "== the saved session, reopened"
step reopen-drums "$session" rumblet "$cave"

echo "== Rumblet FX on a drum loop, bass on the sidechain"
step build-fx "$session" rumblet "$work/export" "$bars"
step check-mix "$work/export/fx.wav" "$bars" 250 0.25

echo "daw-session-test: all passed in $(since "$start_all") s"
