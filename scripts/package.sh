#!/usr/bin/env bash
# Builds what a musician installs, from a fresh clone:
#
#   bash scripts/package.sh
#
#   dist/Rumblet-<version>-windows-x64-setup.exe   the Windows installer: both VST3 plug-ins and
#                                                  each kit as a choice (scripts/package/nsis.sh)
#   dist/Rumblet-<version>-windows-x64.zip         the same for installing by hand, with the
#                                                  installation notes and sidechain walkthroughs
#   dist/rumblet_<version>_amd64.deb               both plug-ins as VST3 and LV2 for Debian 12 and
#                                                  the rumblet program, with its man page
#   dist/rumblet-kits_<version>_all.deb            the kit library it depends on
#                                                  (scripts/package/deb.sh)
#
# <version> is the project's version (CMakeLists.txt). It builds the Linux and the Windows
# modules and the kit library first, and like the other commands installs only Debian packages.
# The staged trees stay in build/package for the installer checks.
set -euo pipefail
cd "$(dirname "$0")/.."

source "$(dirname "$0")/lib/help.sh"
opening "bash scripts/package.sh" 0 0 "$@"

export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
version="$(sed -n 's/^project(Rumblet VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "package.sh: no project VERSION in CMakeLists.txt" >&2; exit 1; }

bash scripts/build.sh
RBL_WIN_SKIP_COMPARE=1 bash scripts/windows.sh
bash scripts/install-deps.sh nsis icoutils zip dpkg-dev lintian help2man

stage="build/package"
rm -rf "$stage"
mkdir -p "$stage" dist

echo "== Building the kit library"
bash scripts/build-library.sh "$stage/Content"

echo "== Windows installer and ZIP"
win="$stage/windows"
mkdir -p "$win/VST3" "$stage/icon"
cp -R build-win/Rumblet_artefacts/Release/VST3/Rumblet.vst3 "build-win/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3" "$win/VST3/"
cp -al "$stage/Content" "$win/Content"
# Text for Notepad: Windows line endings, the version filled in.
for f in LICENSE docs/download/*.txt; do
    name="$(basename "$f" .txt).txt"
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$f" >"$win/$name"
done
# The Apps & Features and installer icon and the wizard's picture, drawn by the art tool.
build/tools/art/rumblet_art "$stage/icon" --icon >/dev/null
icotool -c -o "$win/rumblet.ico" "$stage/icon/icon_16.png" "$stage/icon/icon_32.png" "$stage/icon/icon_48.png" -r "$stage/icon/icon_256.png"
cp "$stage/icon/wizard.bmp" "$win/"
setup="dist/Rumblet-$version-windows-x64-setup.exe"
bash scripts/package/nsis.sh "$win" "$version" "$setup" >/dev/null
echo "$setup: $(du -h "$setup" | cut -f1)"

# The ZIP: one folder, laid out as the notes describe.
zip="dist/Rumblet-$version-windows-x64.zip"
top="$stage/zip/Rumblet-$version-windows-x64"
mkdir -p "$top"
cp -R "$win/VST3/Rumblet.vst3" "$win/VST3/Rumblet FX.vst3" "$top/"
cp -al "$stage/Content" "$top/Content"
cp "$win"/*.txt "$top/"
rm -f "$zip"
# Fixed times and order, so the same build gives the same archive.
find "$top" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}" {} +
(cd "$stage/zip" && find "Rumblet-$version-windows-x64" -print | LC_ALL=C sort | zip -q -X -D -n .flac -@ "$OLDPWD/$zip")
echo "$zip: $(du -h "$zip" | cut -f1)"

echo "== Debian packages"
bash scripts/package/deb.sh build "$stage/Content" "$version" dist >/dev/null
for deb in dist/rumblet_"$version"_amd64.deb dist/rumblet-kits_"$version"_all.deb; do
    echo "$deb: $(du -h "$deb" | cut -f1)"
done
