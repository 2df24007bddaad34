#!/usr/bin/env bash
# Installs the Windows download under Wine as a musician's machine would, each time into a fresh
# prefix, and uses what it installed: the project's Windows VST3 host plays the installed
# instrument with no RBL_CONTENT_PATH.
#
#   1. the previous build silently, then this one over it (an upgrade), over it while a host has
#      the instrument loaded (it stops), again (a rebuild of the same version), again after the
#      musician moved the library (it updates it there), then removal, which leaves nothing it
#      wrote and keeps a kit folder and a location file of the user's own;
#   2. silently without the kits: the plug-ins only;
#   3. silently with the library on another drive (D:, mapped by Wine): the instrument plays it;
#   4. through the wizard under Xvfb, as an update while a host holds the instrument: each page's
#      title and controls, and the prompt to close the DAW, read from the window tree
#      (tests/installer/wintree.c), a screenshot of each kept in WORK_FOLDER/wizard;
#   5. the ZIP unpacked and copied where its installation notes say, then played.
#
#   check-windows-installer.sh SETUP.exe ZIP STAGE WINDOWS_HOST.exe WORK_FOLDER
#
# STAGE is the tree the installer was made from (scripts/package.sh keeps it), used to make the
# previous build. Exits 77 (skipped) when the download has not been built.
set -euo pipefail

source "$(dirname "$0")/../../scripts/lib/help.sh"
opening "check-windows-installer.sh SETUP.exe ZIP STAGE WINDOWS_HOST.exe WORK_FOLDER" 5 5 "$@"
setup="$1" zip="$2" stage="$3" host="$4" work="$(realpath -m -- "$5")"
here="$(cd "$(dirname "$0")" && pwd)"
scripts="$(cd "$here/../../scripts" && pwd)"
if [ ! -f "$setup" ] || [ ! -f "$zip" ] || [ ! -d "$stage" ] || [ ! -f "$host" ]; then
    echo "No Windows download at $setup (bash scripts/package.sh makes it): skipped"
    exit 77
fi
setup="$(realpath -- "$setup")" zip="$(realpath -- "$zip")" stage="$(realpath -- "$stage")" host="$(realpath -- "$host")"
for tool in x86_64-w64-mingw32-gcc Xvfb xdotool xwininfo xwd xwdtopnm pnmtopng unzip; do
    command -v "$tool" >/dev/null || { echo "check-windows-installer.sh: $tool is missing (scripts/test.sh installs it)" >&2; exit 1; }
done

source "$here/installed-checks.sh"

version="$(sed -n 's/^Rumblet-\([0-9.]*\)-windows-x64-setup\.exe$/\1/p' <<<"$(basename "$setup")")"
[ -n "$version" ] || { echo "check-windows-installer.sh: no version in the name $(basename "$setup")" >&2; exit 1; }
title="Rumblet $version Setup"
vst3='C:\Program Files\Common Files\VST3'
unset RBL_CONTENT_PATH

rm -rf "$work"
mkdir -p "$work/wizard"
wineserver="$(command -v wineserver || ls /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver 2>/dev/null | head -n 1)"
xvfb=""
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    for p in "$work"/prefix-*; do
        [ -d "$p" ] && WINEPREFIX="$p" "$wineserver" -k 2>/dev/null || true
    done
    return 0
}
trap cleanup EXIT

run() { bash "$scripts/windows/wine-run.sh" "$@"; }  # prefix program arguments
settle() { WINEPREFIX="$1" "$wineserver" -w; }    # until every program of the prefix has ended

x86_64-w64-mingw32-gcc -municode -O2 -o "$work/wintree.exe" "$here/../installer/wintree.c" || fail "could not build wintree.exe"

# One prefix made by Wine, copied for each case: each starts from a machine nothing was installed on.
echo "== A fresh Wine prefix"
start=$(date +%s)
run "$work/template" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
settle "$work/template"
echo "made in $(( $(date +%s) - start )) s"
fresh() {  # name: prints the prefix
    local p="$work/prefix-$1"
    cp -a "$work/template" "$p"
    echo "$p"
}
drive_c() { printf '%s/drive_c' "$1"; }

# Every file and folder of the machine outside Windows' own, to see what an install left.
snapshot() {  # prefix [drive D: folder]
    (cd "$(drive_c "$1")" && find . -path ./windows -prune -o -print | sed 's|^\.|C:|') | LC_ALL=C sort
    [ -z "${2:-}" ] || (cd "$2" && find . -mindepth 1 -print | sed 's|^\.|D:|') | LC_ALL=C sort
}

# The stage's files as installed: bundles into Common Files\VST3, kits into the library folder,
# notes and licence into Program Files\Kestrune\Rumblet.
expected_files() {  # prefix library-folder-on-disk [kit...]
    local c vst lib="$2"
    c="$(drive_c "$1")" vst="$c/Program Files/Common Files/VST3"
    shift 2
    (cd "$stage/VST3" && find . -type f -printf '%P\n') | sed "s|^|$vst/|"
    for k in "$@"; do
        (cd "$stage/Content" && find "$k" -type f) | sed "s|^|$lib/|"
    done
    (cd "$stage" && find . -maxdepth 1 -name '*.txt' -printf '%P\n') | sed "s|^|$c/Program Files/Kestrune/Rumblet/|"
}
expect_installed() {  # what prefix library-folder-on-disk [kit...]
    local what="$1" missing=0 f
    shift
    while IFS= read -r f; do
        [ -f "$f" ] || { missing=$((missing + 1)); [ "$missing" -le 3 ] && echo "  missing: $f" >&2; }
    done < <(expected_files "$@")
    [ "$missing" -eq 0 ] || fail "$what: $missing of $(expected_files "$@" | wc -l) files not installed"
}

# The Apps & Features entry of the product, as "value|type|data" lines.
arp_entry() {  # prefix
    run "$1" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Rumblet' 2>/dev/null | tr -d '\r' \
        | sed -n 's/^ *\([A-Za-z]*\) *\(REG_[A-Z_]*\) *\(.*\)$/\1|\2|\3/p'
}
arp_value() { grep "^$2|" <<<"$1" | cut -d'|' -f3-; }  # entry name
arp_entries() {  # prefix: how many entries name Rumblet
    run "$1" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' | grep -c 'DisplayName *REG_SZ *Rumblet$' || true
}
windows_file() {  # prefix, C:\ path: the file on disk
    local p="${2#C:\\}"
    printf '%s/%s' "$(drive_c "$1")" "${p//\\//}"
}

play_instrument() {  # prefix what
    run "$1" "$host" "$vst3\\Rumblet.vst3" "$work/$2.wav" 2>"$work/$2.stderr" | tr -d '\r' >"$work/$2.txt" \
        || { fail "$2: the host could not play the installed instrument (see $work/$2.stderr)"; return; }
    grep -qxF "platform: module $vst3\\Rumblet.vst3\\Contents\\x86_64-win\\Rumblet.vst3" "$work/$2.txt" \
        || fail "$2: the host did not load the instrument from Common Files\\VST3"
    expect_render "$work/$2.txt" "$2"
}

uninstall() {  # prefix
    run "$1" 'C:\Program Files\Kestrune\Rumblet\Uninstall Rumblet.exe' /S || fail "the uninstaller exited $?"
    settle "$1"  # it runs from a copy of itself, which it starts and leaves
}

module="$vst3\\Rumblet.vst3\\Contents\\x86_64-win\\Rumblet.vst3"
# A host that has the instrument loaded, as a DAW does.
hold_module() {  # prefix: starts a host holding the instrument until release_module
    rm -f "$work/release"
    run "$1" "$work/wintree.exe" --hold "$module" "$work/release" >"$work/hold.txt" 2>&1 &
    holder=$!
    for _ in $(seq 100); do grep -q loaded "$work/hold.txt" && break; sleep 0.1; done
    grep -q loaded "$work/hold.txt" || fail "could not load the installed module to hold it"
}
release_module() {
    touch "$work/release"
    wait "$holder" || true
}

all_kits=(live.studio live.virtuosity live.big-rusty live.unruly)
default_library='C:\ProgramData\Kestrune\Rumblet\Content'

#==============================================================================
echo "== 1. The previous build, upgraded to $version, installed again, over a moved library, removed"
IFS=. read -r major minor patch <<<"$version"
if [ "$patch" -gt 0 ]; then previous="$major.$minor.$((patch - 1))"; else previous="$((major > 0 ? major - 1 : 0)).99.0"; fi
# The previous build had a file in a kit and one in a bundle that this one no longer has.
old="$work/previous-stage"
mkdir -p "$old"
cp -al "$stage/." "$old/"
echo stale >"$old/Content/live.studio/Audio/Stale-take.flac"
echo stale >"$old/VST3/Rumblet.vst3/Contents/Resources/stale.txt"
bash "$scripts/package/nsis.sh" "$old" "$previous" "$work/Rumblet-$previous-windows-x64-setup.exe" >/dev/null \
    || fail "could not make the previous build"
p="$(fresh machine)"
c="$(drive_c "$p")"
snapshot "$p" >"$work/before.txt"
run "$p" "$work/Rumblet-$previous-windows-x64-setup.exe" /S || fail "installing $previous exited $?"
[ "$(arp_value "$(arp_entry "$p")" DisplayVersion)" = "$previous" ] || fail "$previous is not in Apps & Features"
start=$(date +%s)
run "$p" "$setup" /S || fail "the upgrade to $version exited $?"
echo "upgraded in $(( $(date +%s) - start )) s"
library="$c/ProgramData/Kestrune/Rumblet/Content"
expect_installed "upgrade" "$p" "$library" "${all_kits[@]}"
for f in "$library/live.studio/Audio/Stale-take.flac" "$c/Program Files/Common Files/VST3/Rumblet.vst3/Contents/Resources/stale.txt"; do
    [ ! -e "$f" ] || fail "the upgrade left the previous build's $f"
done
entry="$(arp_entry "$p")"
echo "Apps & Features: $(tr '\n' ' ' <<<"$entry")"
[ "$(arp_entries "$p")" = 1 ] || fail "expected one Apps & Features entry, found $(arp_entries "$p")"
[ "$(arp_value "$entry" DisplayVersion)" = "$version" ] || fail "version shown is \"$(arp_value "$entry" DisplayVersion)\""
[ "$(arp_value "$entry" Publisher)" = Kestrune ] || fail "publisher is \"$(arp_value "$entry" Publisher)\""
for v in DisplayIcon HelpLink; do
    f="$(arp_value "$entry" $v)"
    [ -s "$(windows_file "$p" "$f")" ] || fail "$v names no installed file: \"$f\""
done
[[ "$(arp_value "$entry" HelpLink)" == *'\Installation notes.txt' ]] || fail "the help link is not the installation notes"
! grep -qi '\.invalid' <<<"$entry" || fail "an .invalid address in Apps & Features"
# The size shown: what was installed, in KB, within a tenth.
size_kb=$(( $(arp_value "$entry" EstimatedSize) ))
real_kb=$(( $(du -sb "$stage/VST3" "$stage/Content" | awk '{ s += $1 } END { print s }') / 1024 ))
[ "$size_kb" -ge $((real_kb * 9 / 10)) ] && [ "$size_kb" -le $((real_kb * 11 / 10)) ] \
    || fail "Apps & Features shows $size_kb KB, $real_kb KB were installed"
[ ! -e "$c/ProgramData/Kestrune/Rumblet/content-location.txt" ] || fail "a machine-wide location file for the default library"
play_instrument "$p" "installed Rumblet, kits from ProgramData"
run "$p" "$host" "$vst3\\Rumblet FX.vst3" "$work/fx.wav" "$work/installed Rumblet, kits from ProgramData.wav" 2>"$work/fx.stderr" | tr -d '\r' >"$work/fx.txt" \
    || fail "the host could not run the installed effect (see $work/fx.stderr)"
expect_render "$work/fx.txt" "installed Rumblet FX on the instrument's render"

# A host that has the instrument loaded: installing over it and removing it stop, asking (here,
# silently, answered by Cancel) to close the DAW, and change nothing.
hold_module "$p"
code=0; run "$p" "$setup" /S || code=$?
[ "$code" = 2 ] || fail "installing over a module in use exited $code, not 2 (stopped)"
# The uninstaller hands over to a copy of itself: what it did shows in what is left.
run "$p" 'C:\Program Files\Kestrune\Rumblet\Uninstall Rumblet.exe' /S || true
sleep 1  # its copy's turn
release_module
settle "$p"
expect_installed "after stopping for the DAW" "$p" "$library" "${all_kits[@]}"
[ "$(arp_entries "$p")" = 1 ] || fail "stopping for the DAW left $(arp_entries "$p") Apps & Features entries"

# NSIS knows no product codes: a rebuild of the same version installs like any other build.
rm "$library/live.unruly/kit.json"
run "$p" "$setup" /S || fail "installing $version again exited $?"
expect_installed "the same version again" "$p" "$library" "${all_kits[@]}"
[ "$(arp_entries "$p")" = 1 ] || fail "installing again left $(arp_entries "$p") entries"

# The musician moves the library themselves and chooses it with the Library button: the next
# install updates it there, with no second copy on C:.
appdata="$(ls -d "$c/users/"*/AppData/Roaming | grep -v /Public/ | head -n 1)"
location="$appdata/Kestrune/Rumblet/content-location.txt"
mkdir -p "$c/Drums" "$(dirname "$location")"
mv "$library" "$c/Drums/Content"
library="$c/Drums/Content"
printf '%s' 'C:\Drums\Content' >"$location"
rm "$library/live.unruly/kit.json"
run "$p" "$setup" /S || fail "installing over a moved library exited $?"
expect_installed "over the moved library" "$p" "$library" "${all_kits[@]}"
[ ! -e "$c/ProgramData/Kestrune/Rumblet/Content" ] || fail "a second library in ProgramData after the musician moved it"
mkdir -p "$library/my.kit"
echo '{}' >"$library/my.kit/kit.json"
uninstall "$p"
[ "$(cat "$library/my.kit/kit.json" 2>/dev/null)" = '{}' ] || fail "removal took the user's kit folder"
[ -f "$location" ] || fail "removal took the user's location file"
[ "$(arp_entries "$p")" = 0 ] || fail "removal left the Apps & Features entry"
! run "$p" reg query 'HKLM\Software\Kestrune' >/dev/null 2>&1 || fail "removal left HKLM\\Software\\Kestrune"
# What is there now and was not before: only the user's own files and their folders.
snapshot "$p" | LC_ALL=C comm -13 "$work/before.txt" - >"$work/left.txt"
as_windows() { sed "s|^$c|C:|"; }
{
    for d in "$library/my.kit/kit.json" "$location"; do
        while [ "$d" != "$c" ]; do as_windows <<<"$d"; d="$(dirname "$d")"; done
    done
} | LC_ALL=C sort -u >"$work/users-own.txt"
left="$(LC_ALL=C comm -23 "$work/left.txt" "$work/users-own.txt" | grep -v '/Temp\(/\|$\)' || true)"
[ -z "$left" ] || fail "removal left: $(head -n 5 <<<"$left" | tr '\n' ' ')"
echo "after removal, besides the user's own: ${left:-nothing}"

#==============================================================================
echo "== 2. The plug-ins only (/KITS=none)"
p="$(fresh plugins)"
c="$(drive_c "$p")"
run "$p" "$setup" /S /KITS=none || fail "installing without kits exited $?"
expect_installed "without kits" "$p" "-"
[ ! -e "$c/ProgramData/Kestrune" ] || fail "an install without kits wrote $(cd "$c/ProgramData" && find Kestrune | head -n 3 | tr '\n' ' ')"
run "$p" "$host" "$vst3\\Rumblet FX.vst3" "$work/fx-only.wav" "$work/installed Rumblet, kits from ProgramData.wav" 2>"$work/fx-only.stderr" \
    | tr -d '\r' >"$work/fx-only.txt" || fail "the host could not run Rumblet FX installed without kits"
expect_render "$work/fx-only.txt" "Rumblet FX installed without kits"

#==============================================================================
echo "== 3. The library on drive D: (/D=D:\\Drums\\Content), two kits"
p="$(fresh drive-d)"
c="$(drive_c "$p")"
disk="$work/disk-d"
mkdir -p "$disk"
ln -s "$disk" "$p/dosdevices/d:"
snapshot "$p" "$disk" >"$work/before-d.txt"
run "$p" "$setup" /S /KITS=live.studio,live.unruly '/D=D:\Drums\Content' || fail "installing onto D: exited $?"
expect_installed "library on D:" "$p" "$disk/Drums/Content" live.studio live.unruly
for k in live.virtuosity live.big-rusty; do
    [ ! -e "$disk/Drums/Content/$k" ] || fail "a kit left out was installed: $k"
done
[ ! -e "$c/ProgramData/Kestrune/Rumblet/Content" ] || fail "kits on C: as well"
machine_location="$(iconv -f UTF-16 -t UTF-8 "$c/ProgramData/Kestrune/Rumblet/content-location.txt" 2>/dev/null || true)"
[ "$machine_location" = 'D:\Drums\Content' ] || fail "the machine-wide location file says \"$machine_location\""
play_instrument "$p" "installed Rumblet, kits on D:"
uninstall "$p"
snapshot "$p" "$disk" | LC_ALL=C comm -13 "$work/before-d.txt" - | grep -v '/Temp\(/\|$\)' >"$work/left-d.txt" || true
[ ! -s "$work/left-d.txt" ] || fail "removal left: $(head -n 5 "$work/left-d.txt" | tr '\n' ' ')"

#==============================================================================
echo "== 4. The wizard under Xvfb, updating an install whose module a host holds"
p="$(fresh wizard)"
c="$(drive_c "$p")"
# The smallest kit, to keep the installs short; the wizard then offers the same library folder.
run "$p" "$setup" /S /KITS=live.unruly '/D=C:\Kits\Content' || fail "the install before the wizard exited $?"
settle "$p"  # Wine's desktop for the wizard must start with the X server, not without one
# Never :0, where JUCE's GUI code in tests running beside this one looks when DISPLAY is unset.
for n in $(seq 90 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
hold_module "$p"
run "$p" "$setup" /KITS=live.unruly >"$work/wizard.log" 2>&1 &
wizard=$!
tree() { run "$p" "$work/wintree.exe" "$title" "$@" 2>/dev/null | tr -d '\r'; }
page=0
# Waits for the page showing $1, keeps its tree and picture, checks the lines it must show
# (fixed strings), and clicks the button $2.
wizard_page() {  # shows button must-show...
    local shows="$1" button="$2" shot id viewable png
    shift 2
    page=$((page + 1))
    shot="$work/wizard/$page-$(cut -c1-32 <<<"$shows" | tr ' ' - | tr -cd 'A-Za-z0-9-')"
    for _ in $(seq 150); do
        tree >"$shot.txt" || true
        grep -qF "$shows" "$shot.txt" && break
        sleep 0.2
    done
    grep -qF "$shows" "$shot.txt" || { fail "wizard page $page: no \"$shows\" (see $shot.txt)"; return 1; }
    # A picture of each of its windows on screen (the wizard, and a message box over it).
    sleep 0.5  # a window just shown paints after it reports its controls
    viewable=0
    for id in $(xdotool search --name "^$title"); do
        xwininfo -id "$id" | grep -q 'Map State: IsViewable' || continue
        viewable=$((viewable + 1))
        png="$shot.png"
        [ "$viewable" = 1 ] || png="$shot-$viewable.png"
        xwd -id "$id" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$png" || fail "wizard page $page: no screenshot"
    done
    [ "$viewable" -ge 1 ] || fail "wizard page $page: the window is not on screen"
    for must in "$@"; do
        grep -qF -- "$must" "$shot.txt" || fail "wizard page $page ($shows): no $must (see $shot.txt)"
    done
    echo "page $page: $shows"
    [ "$button" = - ] || tree --click "$button" || fail "wizard page $page: no button \"$button\""
}
wizard_page "\"Welcome to Rumblet $version\"" "Next >" "Close your DAW" 'Button 2 "Cancel"' &&
wizard_page '"License Agreement"' "Next >" "GNU GENERAL PUBLIC LICENSE" "The plugins' licence, then each kit's." &&
wizard_page '"Choose Components"' "Next >" "SysTreeView32" "Space required: " "Rumblet FX on drums from another plugin needs no kits" &&
wizard_page '"Library location"' "Install" '"C:\Kits\Content"' "for every user of this computer" "Space required: " &&
wizard_page "Close your DAW, then click Retry" - "$module" 'Button 4 "&Retry"' &&
{ release_module; tree --click "Retry" || fail "the prompt has no Retry"; } &&
wizard_page '"Rumblet is installed"' "Finish" "Rescan plugins in your DAW" 'Drum kits: C:\Kits\Content' "$vst3" "Show the installation notes"
for _ in $(seq 100); do kill -0 "$wizard" 2>/dev/null || break; sleep 0.1; done
kill -0 "$wizard" 2>/dev/null && fail "the wizard did not end after Finish"
wait "$wizard" || fail "the wizard exited $?"
expect_installed "through the wizard" "$p" "$c/Kits/Content" live.unruly
[ ! -e "$c/ProgramData/Kestrune/Rumblet/Content" ] || fail "the wizard put a second library in ProgramData"
kill "$xvfb" 2>/dev/null || true
xvfb=""
unset DISPLAY
echo "pictures and window trees in $work/wizard"

#==============================================================================
echo "== 5. The ZIP, copied where its notes say"
p="$(fresh zip)"
c="$(drive_c "$p")"
unzip -q "$zip" -d "$work/unzipped"
top="$work/unzipped/Rumblet-$version-windows-x64"
notes="$top/Installation notes.txt"
for f in Rumblet.vst3 "Rumblet FX.vst3" Content "Installation notes.txt" "Sidechain in REAPER.txt" "Sidechain in Ardour.txt" LICENSE.txt; do
    [ -e "$top/$f" ] || fail "the ZIP has no $f"
done
grep -q $'\r$' "$notes" || fail "the notes have no Windows line endings"
for must in 'C:\Program Files\Common Files\VST3' "$default_library" "Rumblet-$version-windows-x64-setup.exe" 'RBL_CONTENT_PATH'; do
    grep -qF -- "$must" "$notes" || fail "the installation notes do not say $must"
done
mkdir -p "$c/Program Files/Common Files/VST3" "$c/ProgramData/Kestrune/Rumblet"
cp -R "$top/Rumblet.vst3" "$top/Rumblet FX.vst3" "$c/Program Files/Common Files/VST3/"
cp -R "$top/Content" "$c/ProgramData/Kestrune/Rumblet/Content"
play_instrument "$p" "Rumblet from the ZIP"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "All Windows download checks passed"
