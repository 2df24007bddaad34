#!/usr/bin/env bash
# Checks the Debian packages with lintian (no error or warning), installs them into a clean
# Debian 12 root folder with apt, as a musician would, and uses them there: lv2ls must list both
# plug-ins, /usr/bin/rumblet runs and its man page covers every verb, the project's VST3 host
# plays the instrument from /usr/lib/vst3 with the kits from their default folder (no
# RBL_CONTENT_PATH) and the effect on that render; then apt-get remove and purge must leave none
# of the packages' files or folders behind.
#
#   check-deb.sh DIST_FOLDER VERSION VST3_HOST WORK_FOLDER
#
# Needs root (chroot). The clean root is made once and kept (scripts/package/debian-root.sh);
# each run works on a copy. Exits 77 (skipped) when the packages have not been built.
set -euo pipefail

source "$(dirname "$0")/../../scripts/lib/help.sh"
opening "check-deb.sh DIST_FOLDER VERSION VST3_HOST WORK_FOLDER" 4 4 "$@"
dist="$1" version="$2" host="$3" work="$(realpath -m -- "$4")"
here="$(cd "$(dirname "$0")" && pwd)"
scripts="$(cd "$here/../../scripts" && pwd)"
debs=("$dist/rumblet_${version}_amd64.deb" "$dist/rumblet-kits_${version}_all.deb")
for d in "${debs[@]}"; do
    [ -f "$d" ] || { echo "No package at $d (bash scripts/package.sh makes it): skipped"; exit 77; }
done
if [ "$(id -u)" -ne 0 ]; then
    echo "Installing into a Debian root needs root (chroot): skipped"
    exit 77
fi
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"

source "$here/installed-checks.sh"

root="$work/root"
cleanup() {
    for m in "$root/var/cache/apt/archives" "$root/proc"; do
        mountpoint -q "$m" 2>/dev/null && umount "$m"
    done
    return 0
}
trap cleanup EXIT
cleanup
rm -rf --one-file-system "$work"
mkdir -p "$work"

echo "== lintian"
bash "$scripts/install-deps.sh" lintian >/dev/null
# Errors and warnings fail; the overrides shipped in the packages give their reasons. Shown
# as tag counts, information tags and overridden ones too.
lintian --fail-on none -I --show-overrides "${debs[@]}" >"$work/lintian.txt" 2>&1 || fail "lintian failed (see $work/lintian.txt)"
grep -E '^[EWIO]: ' "$work/lintian.txt" | cut -d' ' -f1-3 | sort | uniq -c
! grep -qE '^[EW]: ' "$work/lintian.txt" || fail "lintian reports errors or warnings (see $work/lintian.txt)"

template="$(bash "$scripts/package/debian-root.sh")"
# Packages apt downloads for the root are kept between runs.
archives="${XDG_CACHE_HOME:-$HOME/.cache}/rumblet/debian12-apt-archives"
mkdir -p "$archives/partial"

cp -a "$template" "$root"
mount -t proc proc "$root/proc"
mount --bind "$archives" "$root/var/cache/apt/archives"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# Everything there before, to tell the packages' folders from the system's.
(cd "$root" && find . -xdev -path ./proc -prune -o -print | sort) >"$work/before.txt"

mkdir -p "$root/tmp/rumblet"
cp "${debs[@]}" "$root/tmp/rumblet/"
cp "$host" "$root/tmp/rumblet/vst3host"
echo "== apt-get install ./rumblet*.deb in a clean Debian 12 root"
start=$(date +%s)
install_debs() { in_root sh -c 'cd /tmp/rumblet && DEBIAN_FRONTEND=noninteractive apt-get install -y ./rumblet_*.deb ./rumblet-kits_*.deb'; }
# The kept root's package lists age; when the mirror has moved on, they are fetched anew.
install_debs >"$work/install.log" 2>&1 || { in_root apt-get update && install_debs; } >>"$work/install.log" 2>&1 \
    || { tail -n 20 "$work/install.log" >&2; fail "apt-get install failed (log: $work/install.log)"; }
echo "installed in $(( $(date +%s) - start )) s: $(grep -c '^Setting up ' "$work/install.log") packages set up"
in_root dpkg -L rumblet rumblet-kits | sort -u >"$work/owned.txt" || fail "dpkg does not know the packages"

echo "== What LV2 hosts find"
in_root lv2ls >"$work/lv2ls.txt" 2>&1 || fail "lv2ls failed"
cat "$work/lv2ls.txt"
for uri in https://kestrune.invalid/plugins/rumblet https://kestrune.invalid/plugins/rumblet-fx; do
    grep -qxF "$uri" "$work/lv2ls.txt" || fail "lv2ls does not list $uri"
done

echo "== The command-line program"
shown="$(in_root rumblet --version 2>&1 || true)"
[ "$shown" = "rumblet $version" ] || fail "/usr/bin/rumblet --version says \"$shown\""
in_root rumblet inspect /usr/lib/vst3/Rumblet.vst3 >"$work/inspect.txt" 2>&1 || fail "rumblet inspect failed (see $work/inspect.txt)"
for verb in render inspect demo levels; do
    zcat "$root/usr/share/man/man1/rumblet.1.gz" | grep -qx "\.SS $verb" || fail "the man page has no section for $verb"
done
echo "$shown, man page $(zcat "$root/usr/share/man/man1/rumblet.1.gz" | wc -l) lines"

echo "== The installed VST3 plug-ins, kits from /opt/Kestrune/Rumblet/Content"
in_root /tmp/rumblet/vst3host /usr/lib/vst3/Rumblet.vst3 /tmp/rumblet/instrument.wav >"$work/instrument.txt" 2>&1 \
    || fail "the host could not play /usr/lib/vst3/Rumblet.vst3 (see $work/instrument.txt)"
expect_render "$work/instrument.txt" "installed Rumblet"
in_root /tmp/rumblet/vst3host "/usr/lib/vst3/Rumblet FX.vst3" /tmp/rumblet/fx.wav /tmp/rumblet/instrument.wav >"$work/fx.txt" 2>&1 \
    || fail "the host could not run /usr/lib/vst3/Rumblet FX.vst3 (see $work/fx.txt)"
expect_render "$work/fx.txt" "installed Rumblet FX on the instrument's render"

# A path the packages brought that is still there: a file, or a folder the system did not have.
left_behind() {
    local p
    while IFS= read -r p; do
        [ "$p" = /. ] && continue
        if [ -e "$root$p" ] || [ -L "$root$p" ]; then
            if [ -d "$root$p" ] && grep -qxF ".$p" "$work/before.txt"; then
                continue
            fi
            echo "$p"
        fi
    done <"$work/owned.txt"
}
# apt forgets a package installed from a file once it is removed, so purge gets an installed one.
echo "== apt-get remove; installed again, apt-get purge"
in_root apt-get remove -y rumblet rumblet-kits >"$work/remove.log" 2>&1 || fail "apt-get remove failed (log: $work/remove.log)"
left="$(left_behind)"
[ -z "$left" ] || fail "apt-get remove left: $(head -n 5 <<<"$left" | tr '\n' ' ')"
install_debs >>"$work/install.log" 2>&1 || fail "installing again failed (log: $work/install.log)"
rm -rf "$root/tmp/rumblet"
in_root apt-get purge -y rumblet rumblet-kits >"$work/purge.log" 2>&1 || fail "apt-get purge failed (log: $work/purge.log)"
left="$(left_behind)"
[ -z "$left" ] || fail "apt-get purge left: $(head -n 5 <<<"$left" | tr '\n' ' ')"
if in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' rumblet rumblet-kits 2>/dev/null | grep -q '^[a-z]'; then
    fail "dpkg still lists: $(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package} ' rumblet rumblet-kits 2>/dev/null)"
fi
[ ! -e "$root/opt/Kestrune" ] || fail "purge left /opt/Kestrune"
echo "$(grep -vc '/$' "$work/owned.txt") packaged paths, none left after remove and purge"

cleanup
rm -rf --one-file-system "$root"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "All Debian package checks passed"
