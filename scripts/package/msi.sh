#!/usr/bin/env bash
# Writes the Windows installer from a staged tree, with Debian's wixl (msitools):
#
#   bash scripts/package/msi.sh STAGE VERSION OUT.msi
#
# STAGE holds VST3/ (the two bundles), Content/ (the kit folders) and LICENSE.txt. The package is
# per-machine and 64-bit: the bundles go to Common Files\VST3, where every Windows VST3 host
# looks, and the kits and the licence to ProgramData\Kestrune\Rumblet, the plug-in's default
# library. One UpgradeCode for every version: a newer installer replaces the older in place.
set -euo pipefail

if [ "${1:-}" = --help ]; then
    sed -n '2,9p' "$0" | cut -c3-
    exit 0
fi
if [ $# -ne 3 ]; then
    echo "usage: msi.sh STAGE VERSION OUT.msi" >&2
    exit 2
fi
stage="$(realpath -- "$1")" version="$2" out="$(realpath -m -- "$3")"
for need in VST3 Content LICENSE.txt; do
    [ -e "$stage/$need" ] || { echo "msi.sh: $stage/$need is missing" >&2; exit 1; }
done
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "msi.sh: version must be MAJOR.MINOR.PATCH, not $version" >&2
    exit 2
fi

# Never change: Windows Installer knows the product's versions by it.
upgrade_code="6F0E4C52-8D0B-4B2A-9E57-4B73526E5262"
help_link="https://kestrune.invalid/rumblet"
# One product code per version, so a rebuilt installer of the same version is the same product.

xml() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }
id_of() { printf '%s_%s' "$1" "$(printf '%s' "$2" | md5sum | cut -c1-24)"; }

components=()
guid_of() { printf '%s' "$1" | md5sum | sed -E 's/^(.{8})(.{4})(.{4})(.{4})(.{12}).*/\1-\2-\3-\4-\5/' | tr a-f A-F; }
# A folder that holds no file of its own gets a component of its own: Windows Installer removes
# only the folders of components, and each only when it is empty, so a user's kit folder stays.
folder_component() {  # path inside the stage, indent
    local cid
    cid="$(id_of k "$1")"
    components+=("$cid")
    echo "$2<Component Id=\"$cid\" Guid=\"$(guid_of "Rumblet folder $1")\" Win64=\"yes\">"
    echo "$2  <CreateFolder/>"
    echo "$2  <RemoveFolder Id=\"$(id_of r "$1")\" On=\"uninstall\"/>"
    echo "$2</Component>"
}
# One component per file, its GUID derived by wixl from the file's place, so it stays the same
# across versions.
emit_tree() {  # folder on disk, path inside the stage, indent
    local dir="$1" rel="$2" indent="$3" entry name
    if [[ "$rel" == */* ]] && [ -z "$(find "$dir" -mindepth 1 -maxdepth 1 -type f -print -quit)" ]; then
        folder_component "$rel" "$indent"
    fi
    while IFS= read -r -d '' entry; do
        name="$(basename "$entry")"
        if [ -d "$entry" ]; then
            echo "$indent<Directory Id=\"$(id_of d "$rel/$name")\" Name=\"$(xml "$name")\">"
            emit_tree "$entry" "$rel/$name" "$indent  "
            echo "$indent</Directory>"
        elif [ -f "$entry" ]; then
            local cid
            cid="$(id_of c "$rel/$name")"
            components+=("$cid")
            echo "$indent<Component Id=\"$cid\" Guid=\"*\" Win64=\"yes\">"
            echo "$indent  <File Id=\"$(id_of f "$rel/$name")\" Name=\"$(xml "$name")\" KeyPath=\"yes\" Source=\"$(xml "${entry#"$stage/"}")\"/>"
            echo "$indent</Component>"
        fi
    done < <(find "$dir" -mindepth 1 -maxdepth 1 -print0 | sort -z)
}

# Each kit's licence, as the first line of its LICENSE.txt names it.
kit_licences="$(sed -s -n '1s/^Licence: *//p' "$stage"/Content/*/LICENSE.txt | sort -u | paste -sd, | sed 's/,/, /g')"
[ -n "$kit_licences" ] || { echo "msi.sh: no kit names its licence in $stage/Content/*/LICENSE.txt" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
wxs="$work/rumblet.wxs"
{
    emit_tree "$stage/VST3" VST3 "              " >"$work/vst3.xml"
    emit_tree "$stage/Content" Content "                  " >"$work/content.xml"
    components+=(c_licence)
    # One product code per version, so a rebuilt installer of the same version is the same product.
    product_code="$(guid_of "Rumblet windows-x64 $version")"
    folder_component Kestrune "        " >"$work/kestrune.xml"
    folder_component Content "              " >"$work/contentdir.xml"
    cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$product_code" Name="Rumblet" Language="1033" Version="$version" Manufacturer="Kestrune"
           UpgradeCode="$upgrade_code">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Manufacturer="Kestrune" Description="Rumblet $version: drum plug-ins (VST3) and their kit library"
             Comments="Rumblet and Rumblet FX for 64-bit VST3 hosts, with four acoustic drum kits"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Rumblet is already installed."/>
    <Media Id="1" Cabinet="rumblet.cab" EmbedCab="yes"/>

    <!-- Apps & Features -->
    <Property Id="ARPHELPLINK" Value="$help_link"/>
    <Property Id="ARPURLINFOABOUT" Value="$help_link"/>
    <Property Id="ARPCOMMENTS" Value="Free software under the GNU General Public License, version 3; the kits under $(xml "$kit_licences") (licence texts in C:\ProgramData\Kestrune\Rumblet and in each kit's folder)"/>
    <Property Id="ARPNOMODIFY" Value="1"/>

    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="CommonFiles64Folder">
        <Directory Id="VST3DIR" Name="VST3">
$(cat "$work/vst3.xml")
        </Directory>
      </Directory>
      <Directory Id="CommonAppDataFolder">
        <Directory Id="KESTRUNEDATA" Name="Kestrune">
$(cat "$work/kestrune.xml")
          <Directory Id="RUMBLETDATA" Name="Rumblet">
            <Component Id="c_licence" Guid="*" Win64="yes">
              <File Id="f_licence" Name="LICENSE.txt" KeyPath="yes" Source="LICENSE.txt"/>
            </Component>
            <Directory Id="CONTENTDIR" Name="Content">
$(cat "$work/contentdir.xml")
$(cat "$work/content.xml")
            </Directory>
          </Directory>
        </Directory>
      </Directory>
    </Directory>

    <Feature Id="Complete" Title="Rumblet" Level="1">
$(for c in "${components[@]}"; do echo "      <ComponentRef Id=\"$c\"/>"; done)
    </Feature>
  </Product>
</Wix>
XML
} >"$wxs"

mkdir -p "$(dirname "$out")"
# Sources are named relative to the stage.
(cd "$stage" && wixl --arch x64 -o "$out" "$wxs")
echo "$out"
