#!/usr/bin/env bash
# Installs the Windows installer under Wine in a fresh prefix and uses what it installed, as a
# musician's machine would: the project's Windows VST3 host plays the installed instrument from
# Common Files\VST3 with the kits from ProgramData (no RBL_CONTENT_PATH), the installed effect
# passes audio; then the same installer again, an upgrade to a higher version, and removal,
# which must take every installed file and leave the user's own kit folder and location file.
#
#   check-msi.sh MSI STAGE WINDOWS_HOST.exe WORK_FOLDER
#
# STAGE is the tree the installer was made from (scripts/package.sh keeps it), used to make the
# higher version. Exits 77 (skipped) when the installer has not been built.
set -euo pipefail

if [ "${1:-}" = --help ]; then
    sed -n '2,11p' "$0" | cut -c3-
    exit 0
fi
if [ $# -ne 4 ]; then
    echo "usage: check-msi.sh MSI STAGE WINDOWS_HOST.exe WORK_FOLDER" >&2
    exit 2
fi
msi="$1" stage="$2" host="$3" work="$(realpath -m -- "$4")"
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$msi" ] || [ ! -d "$stage" ] || [ ! -f "$host" ]; then
    echo "No installer at $msi (bash scripts/package.sh makes it): skipped"
    exit 77
fi
msi="$(realpath -- "$msi")" stage="$(realpath -- "$stage")" host="$(realpath -- "$host")"

source "$here/package/installed-checks.sh"

rm -rf "$work"
mkdir -p "$work"
prefix="$work/wine"
drive="$prefix/drive_c"
run() { bash "$here/windows/wine-run.sh" "$prefix" "$@"; }

# Where msiextract's folders land on Windows.
installed_path() {
    case "$1" in
        VST3/*) printf '%s/Program Files/Common Files/%s' "$drive" "$1" ;;
        Kestrune/*) printf '%s/ProgramData/%s' "$drive" "$1" ;;
        *) printf '%s/unknown/%s' "$drive" "$1" ;;
    esac
}
msiextract -l "$msi" | tr -d '\r' >"$work/files.txt"
[ -s "$work/files.txt" ] || fail "the installer lists no files"

expect_installed() {  # what
    local missing=0 f
    while IFS= read -r f; do
        [ -f "$(installed_path "$f")" ] || { missing=$((missing + 1)); [ "$missing" -le 3 ] && echo "  missing: $f" >&2; }
    done <"$work/files.txt"
    [ "$missing" -eq 0 ] || fail "$1: $missing of $(wc -l <"$work/files.txt") files not installed"
}

# The Apps & Features entries of the product, as "name|publisher|version|help link|comments".
arp_entries() {
    run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY_/ { if (name != "") print name "|" pub "|" ver "|" help "|" note; name = pub = ver = help = note = "" }
        $1 == "DisplayName" { name = value() } $1 == "Publisher" { pub = value() } $1 == "DisplayVersion" { ver = value() }
        $1 == "HelpLink" { help = value() } $1 == "Comments" { note = value() }
        function value() { sub(/^ *[A-Za-z]+ +REG_SZ +/, ""); return $0 }
        END { if (name != "") print name "|" pub "|" ver "|" help "|" note }' | grep '^Rumblet|' || true
}

version="$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')"
vst3='C:\Program Files\Common Files\VST3'

echo "== Installing $(basename "$msi") (version $version) into a fresh Wine prefix"
start=$(date +%s)
run msiexec /i "$msi" /qn || fail "msiexec /i exited $?"
echo "installed in $(( $(date +%s) - start )) s"
expect_installed "first install"
entries="$(arp_entries)"
echo "Apps & Features: $entries"
[ "$(wc -l <<<"$entries")" = 1 ] || fail "expected one Apps & Features entry, found: $entries"
IFS='|' read -r name publisher shown help comments <<<"$entries"
[ "$publisher" = Kestrune ] || fail "publisher is \"$publisher\""
[ "$shown" = "$version" ] || fail "version shown is \"$shown\", the installer's is $version"
[[ "$help" == https://* ]] || fail "no help link: \"$help\""
[[ "$comments" == *"GNU General Public License"* ]] || fail "no licence in the entry: \"$comments\""
for f in "$drive/ProgramData/Kestrune/Rumblet/LICENSE.txt" "$drive/ProgramData/Kestrune/Rumblet/Content/"*/{LICENSE,PROVENANCE}.txt; do
    [ -s "$f" ] || fail "licence text missing: $f"
done

echo "== The installed plug-ins, with no RBL_CONTENT_PATH"
unset RBL_CONTENT_PATH
run "$host" "$vst3\\Rumblet.vst3" "$work/instrument.wav" 2>"$work/instrument.stderr" | tr -d '\r' >"$work/instrument.txt" \
    || fail "the host could not play the installed instrument (see $work/instrument.stderr)"
grep -qxF "platform: module $vst3\\Rumblet.vst3\\Contents\\x86_64-win\\Rumblet.vst3" "$work/instrument.txt" \
    || fail "the host did not load the instrument from Common Files\\VST3"
expect_render "$work/instrument.txt" "installed Rumblet, default kit from ProgramData"
run "$host" "$vst3\\Rumblet FX.vst3" "$work/fx.wav" "$work/instrument.wav" 2>"$work/fx.stderr" | tr -d '\r' >"$work/fx.txt" \
    || fail "the host could not run the installed effect (see $work/fx.stderr)"
expect_render "$work/fx.txt" "installed Rumblet FX on the instrument's render"

echo "== The same installer again"
run msiexec /i "$msi" /qn || fail "installing the same installer again exited $?"
expect_installed "second install"
[ "$(arp_entries | wc -l)" = 1 ] || fail "installing again left $(arp_entries | wc -l) entries"

IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
echo "== Upgrading in place to $newer"
bash "$here/package/msi.sh" "$stage" "$newer" "$work/Rumblet-$newer.msi" >/dev/null
run msiexec /i "$work/Rumblet-$newer.msi" /qn || fail "the upgrade exited $?"
expect_installed "upgrade"
entries="$(arp_entries)"
[ "$entries" = "$(cut -d'|' -f1,2 <<<"$entries")|$newer|$(cut -d'|' -f4- <<<"$entries")" ] && [ "$(wc -l <<<"$entries")" = 1 ] \
    || fail "after the upgrade Apps & Features shows: $entries"

echo "== Removing, with a kit folder and a location file of the user's own"
content="$drive/ProgramData/Kestrune/Rumblet/Content"
mkdir -p "$content/my.kit"
echo '{}' >"$content/my.kit/kit.json"
location="$(ls -d "$drive/users/"*/"AppData/Roaming" | head -n 1)/Kestrune/Rumblet/content-location.txt"
mkdir -p "$(dirname "$location")"
printf 'C:\\ProgramData\\Kestrune\\Rumblet\\Content' >"$location"
run msiexec /x "$work/Rumblet-$newer.msi" /qn || fail "msiexec /x exited $?"
left=0
while IFS= read -r f; do
    [ ! -e "$(installed_path "$f")" ] || { left=$((left + 1)); echo "  left: $f" >&2; }
done <"$work/files.txt"
[ "$left" -eq 0 ] || fail "removal left $left installed files"
for d in "$drive/Program Files/Common Files/VST3/Rumblet.vst3" "$drive/Program Files/Common Files/VST3/Rumblet FX.vst3" "$content"/live.*; do
    [ ! -e "$d" ] || fail "removal left $d"
done
[ -f "$content/my.kit/kit.json" ] || fail "removal took the user's kit folder"
[ -f "$location" ] || fail "removal took the user's location file"
[ -z "$(arp_entries)" ] || fail "removal left the Apps & Features entry"
echo "after removal: $(cd "$drive/ProgramData" && find Kestrune | tr '\n' ' ')"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "All installer checks passed"
