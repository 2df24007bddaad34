#!/usr/bin/env bash
# Writes the Debian packages from the built bundles and a kit library, with dpkg's own tools:
#
#   bash scripts/package/deb.sh BUILD_FOLDER CONTENT VERSION OUT_FOLDER
#
#   rumblet_<version>_amd64.deb      both plug-ins: /usr/lib/vst3 and /usr/lib/lv2, and the
#                                    command-line program /usr/bin/rumblet with its man page
#                                    (help2man); its Depends come from their shared libraries
#                                    (dpkg-shlibdeps)
#   rumblet-kits_<version>_all.deb   the kit library in /opt/Kestrune/Rumblet/Content
#
# Each package tree is staged and packed with dpkg-gencontrol and dpkg-deb: the modules are the
# ones the tests already checked, not a second build. The kits are their own architecture-
# independent package, so one copy serves every architecture and the plug-ins can change without
# them. debian/copyright gets a stanza for each kit from its PROVENANCE.txt.
set -euo pipefail

source "$(dirname "$0")/../lib/help.sh"
opening "deb.sh BUILD_FOLDER CONTENT VERSION OUT_FOLDER" 4 4 "$@"
build="$(realpath -- "$1")" content="$(realpath -- "$2")" version="$3" out="$(realpath -m -- "$4")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
bundles=(
    "$build/Rumblet_artefacts/Release/VST3/Rumblet.vst3"
    "$build/RumbletFX_artefacts/Release/VST3/Rumblet FX.vst3"
    "$build/Rumblet_artefacts/Release/LV2/Rumblet.lv2"
    "$build/RumbletFX_artefacts/Release/LV2/Rumblet FX.lv2"
)
for b in "${bundles[@]}" "$content"; do
    [ -d "$b" ] || { echo "deb.sh: $b is missing" >&2; exit 1; }
done
program="$build/tools/rumblet"
[ -x "$program" ] || { echo "deb.sh: $program is missing" >&2; exit 1; }
command -v help2man >/dev/null || { echo "deb.sh: help2man is missing (apt-get install help2man)" >&2; exit 1; }

work="$build/package-deb"
rm -rf "$work"
mkdir -p "$work/debian" "$out"
cp "$root/debian/control" "$work/debian/"
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"

# The changelog carries the project's one version.
cat >"$work/debian/changelog" <<TEXT
rumblet ($version) unstable; urgency=medium

  * Rumblet $version.

 -- Kestrune <rumblet@kestrune.invalid>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
TEXT

# debian/copyright: the plug-in's stanzas, one per kit, then the licences' texts.
licence_text() {  # name
    case "$1" in
        GPL-2|GPL-3) printf 'License: %s\n This program is free software; you can redistribute it and/or modify it under the terms of\n version %s of the GNU General Public License as published by the Free Software Foundation.\n .\n On Debian systems, the complete text of the GNU General Public License version %s can be found\n in "/usr/share/common-licenses/%s".\n' "$1" "${1#GPL-}" "${1#GPL-}" "$1" ;;
        GPL-2+|GPL-3+) local v="${1#GPL-}"; v="${v%+}"
            printf 'License: %s\n This program is free software; you can redistribute it and/or modify it under the terms of\n the GNU General Public License as published by the Free Software Foundation; either version %s\n of the License, or (at your option) any later version.\n .\n On Debian systems, the complete text of the GNU General Public License version %s can be found\n in "/usr/share/common-licenses/GPL-%s".\n' "$1" "$v" "$v" "$v" ;;
        *) return 1 ;;
    esac
}
licence_from() {  # name, Debian copyright file holding its text
    awk -v RS= -v name="$1" 'index($0, "License: " name "\n") == 1 { print; found = 1; exit } END { exit ! found }' "$2"
}
{
    cat "$root/debian/copyright"
    licences=()
    for kit in "$content"/*/; do
        kit="${kit%/}" id="$(basename "$kit")"
        p="$kit/PROVENANCE.txt"
        [ -f "$p" ] || { echo "deb.sh: $p is missing" >&2; exit 1; }
        made="$(grep -m1 -A1 '^Made from ' "$p" | tr '\n' ' ' | sed 's/ *$//; s/,$//')"
        licence="$(sed -n 's/^Licence (Debian): *//p' "$p" | head -n 1)"
        author="$(sed -n 's/^Author (drumkit.xml): *//p' "$p" | head -n 1)"
        # The Copyright field of the copyright entry quoted in PROVENANCE.txt, continuation lines too.
        holders="$(awk '/^Copyright entry in / { entry = 1 } entry && /^Copyright:/ { on = 1; sub(/^Copyright: */, ""); if ($0 != "") print " " $0; next }
                        on && /^ / { print; next } on { exit }' "$p")"
        [ -n "$made" ] && [ -n "$licence" ] || { echo "deb.sh: $p names no source kit or licence" >&2; exit 1; }
        [ -n "$holders" ] || holders=" ${author:-unknown}"
        printf '\nFiles: opt/Kestrune/Rumblet/Content/%s/*\nCopyright:\n%s\nLicense: %s\nComment: %s. Author: %s. The changes made to the recordings are listed in\n PROVENANCE.txt beside the kit, the licence'"'"'s full text in LICENSE.txt.\n' \
            "$id" "$holders" "$licence" "$made" "${author:-unknown}"
        source_copyright="$(sed -n 's/^Copyright entry in \(.*\):$/\1/p' "$p" | head -n 1)"
        licences+=("$licence|$source_copyright")
    done
    # GPL texts refer to /usr/share/common-licenses; any other comes from the kit package's copyright.
    printf '%s\n' "${licences[@]}" | sort -u -t'|' -k1,1 | while IFS='|' read -r name source_copyright; do
        [ "$name" = GPL-3 ] && continue  # already above
        echo
        licence_text "$name" || licence_from "$name" "$source_copyright" \
            || { echo "deb.sh: no text for the licence $name (looked in ${source_copyright:-no copyright file})" >&2; exit 1; }
    done
    echo
    licence_from ISC /usr/share/doc/juce-modules-source/copyright
    echo
    licence_from BSD-3-clause /usr/share/doc/juce-modules-source/copyright
    echo
    licence_from OFL-1.1 /usr/share/doc/fonts-inter/copyright
} >"$work/debian/copyright"

stage_doc() {  # package
    local doc="$work/debian/$1/usr/share/doc/$1"
    mkdir -p "$doc"
    cp "$work/debian/copyright" "$doc/copyright"
    gzip -9n <"$work/debian/changelog" >"$doc/changelog.gz"
}

# The plug-ins.
pkg="$work/debian/rumblet"
mkdir -p "$pkg/usr/lib/vst3" "$pkg/usr/lib/lv2"
for b in "${bundles[@]}"; do
    case "$b" in *.lv2) cp -R "$b" "$pkg/usr/lib/lv2/" ;; *) cp -R "$b" "$pkg/usr/lib/vst3/" ;; esac
done
# The command-line program, its man page made from its --help and each verb's.
mkdir -p "$pkg/usr/bin" "$pkg/usr/share/man/man1"
cp "$program" "$pkg/usr/bin/rumblet"
roff() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }
{
    echo "[VERBS]"
    for verb in $("$program" --help | awk '/^Verbs:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }'); do
        echo ".SS $verb"
        echo ".nf"
        "$program" "$verb" --help | roff
        echo ".fi"
    done
    echo "[FILES]"
    echo ".TP"
    echo ".I /usr/lib/vst3/Rumblet.vst3, /usr/lib/vst3/Rumblet FX.vst3"
    echo "the plug-in bundles it renders through and inspects (\\fB\\-\\-plugin\\fR)"
    echo ".TP"
    echo ".I /opt/Kestrune/Rumblet/Content"
    echo "the kit library (package rumblet-kits), unless RBL_CONTENT_PATH names another"
} >"$work/rumblet.h2m"
help2man --no-info --section=1 --name="render, inspect and meter the Rumblet drum plug-ins" \
    --include="$work/rumblet.h2m" --output="$work/rumblet.1" "$pkg/usr/bin/rumblet"
gzip -9n <"$work/rumblet.1" >"$pkg/usr/share/man/man1/rumblet.1.gz"

mapfile -t modules < <(find "$pkg/usr/lib" "$pkg/usr/bin" -type f \( -name '*.so' -o -path '*/usr/bin/*' \))
for m in "${modules[@]}"; do
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$m"
done
stage_doc rumblet

# The kits.
kits="$work/debian/rumblet-kits"
mkdir -p "$kits/opt/Kestrune/Rumblet" "$kits/usr/share/lintian/overrides"
cp -R "$content" "$kits/opt/Kestrune/Rumblet/Content"
cp "$root/debian/rumblet-kits.lintian-overrides" "$kits/usr/share/lintian/overrides/rumblet-kits"
stage_doc rumblet-kits

for p in rumblet rumblet-kits; do
    find "$work/debian/$p" -type d -exec chmod 755 {} +
    find "$work/debian/$p" -type f -exec chmod 644 {} +
done
chmod 755 "$pkg/usr/bin/rumblet"

cd "$work"
# dpkg-shlibdeps finds each package's root by its DEBIAN folder.
mkdir -p debian/rumblet/DEBIAN debian/rumblet-kits/DEBIAN
dpkg-shlibdeps -Tdebian/rumblet.substvars "${modules[@]#"$work/"}"
touch debian/rumblet-kits.substvars
for p in rumblet rumblet-kits; do
    tree="debian/$p"
    dpkg-gencontrol -p"$p" -P"$tree" -T"debian/$p.substvars"
    (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
    # FLAC does not shrink: the kits are packed quickly rather than tightly.
    compression=(-Zxz)
    [ "$p" = rumblet-kits ] && compression=(-Zgzip -z1)
    dpkg-deb --root-owner-group "${compression[@]}" --build "$tree" "$out/" >/dev/null
done
ls "$out"/rumblet_"$version"_*.deb "$out"/rumblet-kits_"$version"_all.deb
