#!/usr/bin/env bash
# Renders through both Linux bundles with our own VST3 host and checks what it saw; when the
# Windows cross build is present and Wine is installed, renders through the Windows bundles
# under Wine too and requires the same class infos, buses and (within a small tolerance) audio.
#
#   check-vst3host.sh HOST KIT_MAKER LINUX_BUNDLE LINUX_FX_BUNDLE WORK_FOLDER WINDOWS_BUILD_FOLDER
set -euo pipefail

host="$1" kit_maker="$2" work="$5" win_build="$6"
bundle="$(realpath -- "$3")" fx_bundle="$(realpath -- "$4")"
# float32 output from the same code and data: what is left is the two C runtimes' maths functions.
tolerance=1e-4

rm -rf "$work"
mkdir -p "$work"
"$kit_maker" "$work/Content" >/dev/null
export RBL_CONTENT_PATH="$work/Content"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

expect_line() {  # report, exact line
    grep -qxF -- "$2" "$1" || fail "$(basename "$1") lacks: $2"
}

# Rendered from the first block: the kit is loaded before the host's first process call, and the
# first note starts exactly at its frame.
expect_render() {  # report, minimum peak
    local line peak first
    line="$(grep '^rendered ' "$1" || true)"
    peak="$(sed -n 's/.* peak=\([0-9.]*\).*/\1/p' <<<"$line")"
    first="$(sed -n 's/.* firstSound=\(-\{0,1\}[0-9]*\).*/\1/p' <<<"$line")"
    [ "$line" = "rendered 144384 frames peak=$peak firstSound=$first" ] || { fail "$(basename "$1"): no render line"; return; }
    [ "$first" = 100 ] || fail "$(basename "$1"): first sound at frame $first, the first note is at frame 100"
    awk -v p="$peak" -v m="$2" 'BEGIN { exit ! (p >= m) }' || fail "$(basename "$1"): peak $peak below $2"
}

check_reports() {  # prefix
    local r="$work/$1-rumblet.txt" f="$work/$1-rumblet-fx.txt"
    expect_line "$r" 'factory vendor="Kestrune" url="" email="" flags=16'
    expect_line "$r" 'class 0 cid=ABCDEF01 9182FAEB 4B73526E 52624472 category="Audio Module Class" name="Rumblet" cardinality=2147483647'
    expect_line "$r" 'class 1 cid=ABCDEF01 1234ABCD 4B73526E 52624472 category="Component Controller Class" name="Rumblet" cardinality=2147483647'
    expect_line "$r" 'bus audio in 0 name="Bass Sidechain" type=aux channels=2 flags=1'
    expect_line "$r" 'bus audio out 0 name="Stereo Out" type=main channels=2 flags=1'
    expect_line "$r" 'bus event in 0 name="MIDI Input" type=main channels=16 flags=1'
    expect_line "$r" 'setBusArrangements accepted'
    expect_render "$r" 0.3

    expect_line "$f" 'class 0 cid=ABCDEF01 9182FAEB 4B73526E 52624678 category="Audio Module Class" name="Rumblet FX" cardinality=2147483647'
    expect_line "$f" 'class 1 cid=ABCDEF01 1234ABCD 4B73526E 52624678 category="Component Controller Class" name="Rumblet FX" cardinality=2147483647'
    expect_line "$f" 'bus audio in 0 name="Drum Input" type=main channels=2 flags=1'
    expect_line "$f" 'bus audio in 1 name="Bass Sidechain" type=aux channels=2 flags=1'
    expect_line "$f" 'bus event in 0 name="MIDI Input" type=main channels=16 flags=1'
    expect_line "$f" 'setBusArrangements accepted'
    expect_render "$f" 0.3

    for i in 0 1; do
        expect_line "$r" "$(printf 'class %d flags=2 subCategories="Instrument|Drum" vendor="Kestrune" version="1.0.0" sdkVersion=%s' $i "$(sdk_of "$r")")"
        expect_line "$f" "$(printf 'class %d flags=0 subCategories="Fx|Dynamics" vendor="Kestrune" version="1.0.0" sdkVersion=%s' $i "$(sdk_of "$f")")"
    done
}

sdk_of() { sed -n 's/^class 0 .* sdkVersion=\("VST 3\.[0-9.]*"\)$/\1/p' "$1" | head -n 1; }

# Both effects on, so the reverb and the tone filter are part of what is compared.
instrument_params=(--param "Cave Factor=0.5" --param "Gravel Shine=0.7")
fx_params=(--param "Cave Factor=0.3" --param "Gravel Shine=0.25")

echo "== Linux bundles"
"$host" "${instrument_params[@]}" --save-state "$work/linux-rumblet.state" "$bundle" "$work/linux-rumblet.wav" >"$work/linux-rumblet.txt"
# The effect processes the instrument's render, as it would after another drum plug-in.
"$host" "${fx_params[@]}" --save-state "$work/linux-rumblet-fx.state" "$fx_bundle" "$work/linux-rumblet-fx.wav" "$work/linux-rumblet.wav" >"$work/linux-rumblet-fx.txt"
check_reports linux
grep -v '^platform:' "$work/linux-rumblet.txt"

win_host="$win_build/tools/vst3host/rumblet_vst3host.exe"
win_bundle="$win_build/Rumblet_artefacts/Release/VST3/Rumblet.vst3"
win_fx_bundle="$win_build/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3"
# Debian's wine64 package keeps its loader out of PATH; the wine package adds /usr/bin/wine.
wine="$(command -v wine64 || command -v wine || ls /usr/lib/wine/wine64 2>/dev/null || true)"

source_root="$(cd "$(dirname "$0")/../.." && pwd)"
win_dll="$win_bundle/Contents/x86_64-win/Rumblet.vst3"

if [ ! -f "$win_host" ] || [ ! -f "$win_dll" ] || [ ! -d "$win_fx_bundle" ]; then
    echo "== Windows bundles not built (bash scripts/windows.sh): Wine comparison skipped"
elif [ -n "$(find "$source_root/source" "$source_root/resources" -newer "$win_dll" -print -quit 2>/dev/null)" ]; then
    # A stale cross build would fail for changes it has not seen yet.
    echo "== Windows bundles older than the sources (bash scripts/windows.sh rebuilds them): Wine comparison skipped"
elif [ -z "$wine" ]; then
    echo "== Wine not installed: Wine comparison skipped"
else
    echo "== Windows bundles under Wine"
    export WINEPREFIX="$win_build/wine"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
    # Wine maps drive Z: to the root folder.
    winpath() { printf 'Z:%s' "${1//\//\\}"; }

    run_wine() {  # report, arguments...
        local report="$1"; shift
        RBL_CONTENT_PATH="$(winpath "$work/Content")" "$wine" "$win_host" "$@" </dev/null 2>"$report.stderr" \
            | tr -d '\r' >"$report" || fail "$(basename "$report"): the Windows host failed (see $report.stderr)"
    }

    run_wine "$work/windows-rumblet.txt" "${instrument_params[@]}" --save-state "$(winpath "$work/windows-rumblet.state")" \
             "$(winpath "$win_bundle")" "$(winpath "$work/windows-rumblet.wav")"
    run_wine "$work/windows-rumblet-fx.txt" "${fx_params[@]}" --save-state "$(winpath "$work/windows-rumblet-fx.state")" \
             "$(winpath "$win_fx_bundle")" "$(winpath "$work/windows-rumblet-fx.wav")" "$(winpath "$work/linux-rumblet.wav")"
    check_reports windows

    for edition in rumblet rumblet-fx; do
        name=Rumblet
        [ "$edition" = rumblet-fx ] && name="Rumblet FX"
        report="$work/windows-$edition.txt"
        grep '^platform:' "$report" || true
        expect_line "$report" 'platform: exports InitDll=ok ExitDll=yes GetPluginFactory=yes'
        expect_line "$report" 'platform: version fixed file 1.0.0.0 product 1.0.0.0'
        expect_line "$report" 'platform: version CompanyName "Kestrune"'
        expect_line "$report" "platform: version FileDescription \"$name\""
        expect_line "$report" "platform: version ProductName \"$name\""
        expect_line "$report" 'platform: version FileVersion "1.0.0"'
        expect_line "$report" 'platform: version ProductVersion "1.0.0"'

        # moduleinfo.json is written from each module's own factory and must not depend on the system.
        wb="$win_bundle" b="$bundle"
        [ "$edition" = rumblet-fx ] && wb="$win_fx_bundle" b="$fx_bundle"
        cmp -s "$b/Contents/Resources/moduleinfo.json" "$wb/Contents/Resources/moduleinfo.json" \
            || fail "$edition: the Windows bundle's moduleinfo.json differs from the Linux one"

        # Everything but the module's own file is what a host on any system sees.
        if ! diff <(grep -v '^platform:' "$work/linux-$edition.txt") <(grep -v '^platform:' "$report"); then
            fail "$edition: the Windows bundle reports differently from the Linux one"
        fi
        echo -n "$edition audio, Windows against Linux: "
        "$host" --compare "$work/linux-$edition.wav" "$work/windows-$edition.wav" "$tolerance" \
            || fail "$edition: the Windows render differs from the Linux one"

        # A project moves between systems: the same settings save the same bytes, and a state
        # saved on one system, restored on the other and saved again, comes back unchanged.
        b="$bundle" wb="$win_bundle" drums=()
        [ "$edition" = rumblet-fx ] && b="$fx_bundle" wb="$win_fx_bundle" drums=("$work/linux-rumblet.wav")
        cmp -s "$work/linux-$edition.state" "$work/windows-$edition.state" \
            || fail "$edition: Windows saves other bytes than Linux for the same settings"
        "$host" --load-state "$work/windows-$edition.state" --save-state "$work/windows-to-linux-$edition.state" \
            "$b" "$work/windows-to-linux-$edition.wav" "${drums[@]}" >/dev/null \
            || fail "$edition: Linux could not restore the Windows state"
        run_wine "$work/linux-to-windows-$edition.txt" --load-state "$(winpath "$work/linux-$edition.state")" \
            --save-state "$(winpath "$work/linux-to-windows-$edition.state")" "$(winpath "$wb")" \
            "$(winpath "$work/linux-to-windows-$edition.wav")" ${drums[@]+"$(winpath "${drums[0]}")"}
        cmp -s "$work/windows-$edition.state" "$work/windows-to-linux-$edition.state" \
            || fail "$edition: a Windows state restored in Linux saves differently"
        cmp -s "$work/linux-$edition.state" "$work/linux-to-windows-$edition.state" \
            || fail "$edition: a Linux state restored in Windows saves differently"
        echo "$edition state: $(wc -c <"$work/linux-$edition.state") bytes, the same from both systems and after crossing"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "All host checks passed"
