#!/usr/bin/env bash
# Shows that a change kept behaviour exactly: renders the demo, every kit of the real library,
# both controls moving and the saved states of both editions through the bundles of an earlier
# revision and of the work tree, and compares them byte for byte.
#
#   bash scripts/compare-renders.sh [--base-tool] [base revision, default HEAD~1]
#
# --base-tool renders the base bundles with the base revision's own rumblet program instead of
# the work tree's, for a change to the render program's host side.
#
# Needs the Linux build (bash scripts/build.sh). The library is built once into
# build-compare/Content; the base revision is checked out in build-compare/base-src and built in
# build-compare/base (bundles only; build more targets there by hand, e.g. a benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
usage() { echo "usage: bash scripts/compare-renders.sh [--base-tool] [base revision]" >&2; exit 2; }
base_tool=0
base_rev=""
while [ $# -gt 0 ]; do
    case "$1" in
        --base-tool) base_tool=1; shift ;;
        --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) usage ;;
        *) [ -z "$base_rev" ] || usage; base_rev="$1"; shift ;;
    esac
done
base_rev="${base_rev:-HEAD~1}"
out="$root/build-compare"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

mkdir -p "$out"
[ -f "$out/Content/live.unruly/kit.json" ] || bash scripts/build-library.sh "$out/Content" >/dev/null

echo "== Building $base_rev"
git worktree remove --force "$out/base-src" 2>/dev/null || rm -rf "$out/base-src"
git worktree prune
git worktree add --detach -f "$out/base-src" "$base_rev" >/dev/null
cmake -S "$out/base-src" -B "$out/base" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
base_targets=(Rumblet_VST3 RumbletFX_VST3)
[ "$base_tool" = 1 ] && base_targets+=(rumblet)
cmake --build "$out/base" --target "${base_targets[@]}" --parallel "$(nproc)" >/dev/null

rumblet="$root/build/tools/rumblet"
base_rumblet="$rumblet"
[ "$base_tool" = 1 ] && base_rumblet="$out/base/tools/rumblet"
"$rumblet" demo "$out/demo" >/dev/null
export RBL_CONTENT_PATH="$out/Content"

renders_for () # <label> <build folder> <rumblet program>
{
    local dir="$out/$1" b="$2" rumblet="$3"
    local instrument="$b/Rumblet_artefacts/Release/VST3/Rumblet.vst3" fx="$b/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3"
    mkdir -p "$dir"
    "$rumblet" render --plugin "$instrument" --midi "$out/demo/groove.mid" --bass "$out/demo/bass.wav" \
        --set autoKickBalance=1 --set reverbAmount=2.5 --out "$dir/demo.wav" --save-state "$dir/instrument.state" 2>/dev/null
    "$rumblet" render --plugin "$fx" --drums "$dir/demo.wav" --bass "$out/demo/bass.wav" \
        --set internalDrums=0 --set autoKickBalance=1 --out "$dir/demo-fx.wav" --save-state "$dir/fx.state" 2>/dev/null
    for kit in 0 1 2 3; do
        "$rumblet" render --plugin "$instrument" --midi "$out/demo/groove.mid" --seconds 8 \
            --set kit=$kit --set highShelfDb=2 --out "$dir/kit$kit.wav" 2>/dev/null
    done
    "$rumblet" render --plugin "$fx" --midi "$out/demo/groove.mid" --seconds 8 --set internalDrums=1 --set kit=3 \
        --set reverbAmount=7 --out "$dir/fx-kit3.wav" --save-state "$dir/fx-kit3.state" 2>/dev/null
    # Both controls moved as automation moves them: away from neutral and back to rest there,
    # through the blend near Gravel Shine's centre, the reverb down to 0 and up again.
    local moves=(--set-at 1:highShelfDb=3 --set-at 1.5:reverbAmount=6 --set-at 2:highShelfDb=-4 --set-at 3:highShelfDb=0
                 --set-at 3.5:reverbAmount=0 --set-at 4.5:reverbAmount=2 --set-at 5:highShelfDb=0.1 --set-at 6:highShelfDb=0)
    "$rumblet" render --plugin "$instrument" --midi "$out/demo/groove.mid" --seconds 8 "${moves[@]}" --out "$dir/moving.wav" 2>/dev/null
    "$rumblet" render --plugin "$fx" --drums "$dir/demo.wav" --bass "$out/demo/bass.wav" --set internalDrums=0 \
        --set autoKickBalance=1 --seconds 8 "${moves[@]}" --out "$dir/moving-fx.wav" 2>/dev/null
}

echo "== Rendering"
renders_for renders-base "$out/base" "$base_rumblet"
renders_for renders-head "$root/build" "$rumblet"

status=0
for file in "$out"/renders-base/*; do
    name="$(basename "$file")"
    if cmp -s "$file" "$out/renders-head/$name"; then
        echo "identical  $name"
    else
        echo "DIFFERENT  $name"
        status=1
    fi
done
exit $status
