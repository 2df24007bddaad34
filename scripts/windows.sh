#!/usr/bin/env bash
# Cross-builds the 64-bit Windows bundles on Debian and checks them under Wine:
#
#   bash scripts/windows.sh
#
# 1. installs the mingw-w64 (posix threads) compilers, Wine and dpkg-dev when missing;
# 2. cross-builds zlib, libpng, libjpeg-turbo and FLAC from Debian's sources once, into
#    ~/.cache/rumblet/win-deps, shared by every checkout (RBL_WIN_DEPS chooses another folder);
# 3. builds build-win/Rumblet_artefacts/Release/VST3/Rumblet.vst3, the FX edition beside it and
#    the Windows VST3 test host and snapshot tool, and checks the modules' exports and version
#    resource;
# 4. when the Linux build (bash scripts/build.sh) is there, runs the host check, which renders
#    through the Linux and the Windows bundles (under Wine) and compares them, and the editor
#    check, which compares the editor painted on both systems.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

# Wine and the codec cache live in the home folder; a bare CI environment may not name it.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"

out="$root/build-win"
deps="$(realpath -m -- "${RBL_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/rumblet/win-deps}")"
start=$(date +%s)

bash scripts/windows/install-deps.sh
bash scripts/windows/build-codecs.sh "$deps"
codecs_done=$(date +%s)

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

echo "== Building the Windows bundles"
cmake -S . -B "$out" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/WindowsToolchain.cmake" \
    -DRBL_WIN_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
nice -n 10 cmake --build "$out" --target Rumblet_VST3 RumbletFX_VST3 rumblet_vst3host rumblet_snapshot -j 2
built=$(date +%s)

echo "== Checking the modules"
status=0
for bundle in "$out/Rumblet_artefacts/Release/VST3/Rumblet.vst3" "$out/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3"; do
    name="$(basename "$bundle" .vst3)"
    dll="$bundle/Contents/x86_64-win/$name.vst3"
    if [ ! -f "$dll" ]; then
        echo "missing: $dll" >&2
        status=1
        continue
    fi
    exports="$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NF >= 2 && $1 != "[Ordinal/Name" { print $NF }' | sort | tr '\n' ' ')"
    echo "$dll"
    echo "  exports: $exports"
    for symbol in GetPluginFactory InitDll ExitDll; do
        case " $exports " in
            *" $symbol "*) ;;
            *) echo "  missing export $symbol" >&2; status=1 ;;
        esac
    done
    # The version resource's strings, as UTF-16 text in the module.
    strings_found="$(x86_64-w64-mingw32-strings -el "$dll" | tr '\n' '|')"
    for entry in "CompanyName|Kestrune" "FileDescription|$name" "ProductName|$name" "FileVersion|1.0.0" "ProductVersion|1.0.0"; do
        case "|$strings_found" in
            *"|$entry|"*) echo "  version resource: ${entry/|/ = }" ;;
            *) echo "  version resource lacks ${entry/|/ = }" >&2; status=1 ;;
        esac
    done
done

if [ "$status" -ne 0 ]; then
    exit "$status"
fi

echo
echo "Windows build: codecs $((codecs_done - start)) s, bundles and host $((built - codecs_done)) s"

if [ "${RBL_WIN_SKIP_COMPARE:-0}" = 1 ]; then
    :  # the caller runs the comparison with the rest of the tests
elif [ -f build/CTestTestfile.cmake ] && [ -x build/tools/vst3host/rumblet_vst3host ]; then
    echo "== Comparing with the Linux bundles under Wine"
    ctest --test-dir build --output-on-failure -R '^(vst3host|windows)\.'
else
    echo "Build the Linux side (bash scripts/build.sh), then: ctest --test-dir build -R vst3host --output-on-failure"
fi
