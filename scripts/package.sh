#!/usr/bin/env bash
# Builds what a musician installs, from a fresh clone:
#
#   bash scripts/package.sh
#
#   dist/Rumblet-<version>-windows-x64.msi   both VST3 plug-ins and the kit library for 64-bit
#                                            Windows (scripts/package/msi.sh)
#   dist/rumblet_<version>_amd64.deb         both plug-ins as VST3 and LV2 for Debian 12, and
#   dist/rumblet-kits_<version>_all.deb      the kit library it depends on (scripts/package/deb.sh)
#
# <version> is the project's version (CMakeLists.txt). It builds the Linux and the Windows
# modules and the kit library first, and like the other commands installs only Debian packages.
# The staged trees stay in build/package for the installer checks.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --help ]; then
    sed -n '2,13p' "$0" | cut -c3-
    exit 0
fi
if [ $# -ne 0 ]; then
    echo "usage: bash scripts/package.sh" >&2
    exit 2
fi

export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
version="$(sed -n 's/^project(Rumblet VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "package.sh: no project VERSION in CMakeLists.txt" >&2; exit 1; }

bash scripts/build.sh
RBL_WIN_SKIP_COMPARE=1 bash scripts/windows.sh
bash scripts/install-deps.sh wixl msitools dpkg-dev lintian

stage="build/package"
rm -rf "$stage"
mkdir -p "$stage" dist

echo "== Building the kit library"
bash scripts/build-library.sh "$stage/Content"

echo "== Windows installer"
win="$stage/windows"
mkdir -p "$win/VST3"
cp -R build-win/Rumblet_artefacts/Release/VST3/Rumblet.vst3 "build-win/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3" "$win/VST3/"
cp -al "$stage/Content" "$win/Content"
cp LICENSE "$win/LICENSE.txt"
msi="dist/Rumblet-$version-windows-x64.msi"
bash scripts/package/msi.sh "$win" "$version" "$msi" >/dev/null
echo "$msi: $(du -h "$msi" | cut -f1)"

echo "== Debian packages"
bash scripts/package/deb.sh build "$stage/Content" "$version" dist >/dev/null
for deb in dist/rumblet_"$version"_amd64.deb dist/rumblet-kits_"$version"_all.deb; do
    echo "$deb: $(du -h "$deb" | cut -f1)"
done
