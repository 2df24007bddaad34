#!/usr/bin/env bash
# Makes a clean Debian 12 root folder to install the packages into, once: debootstrap's minimal
# variant plus lilv-utils (lv2ls, for checking what LV2 hosts find). A finished root is kept and
# reused; a half-made one (interrupted) is made again.
#
#   bash scripts/package/debian-root.sh [FOLDER]    (default ~/.cache/rumblet/debian12-root)
set -euo pipefail

source "$(dirname "$0")/../lib/help.sh"
opening "debian-root.sh [FOLDER]" 0 1 "$@"
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
root="$(realpath -m -- "${1:-${XDG_CACHE_HOME:-$HOME/.cache}/rumblet/debian12-root}")"
cd "$(dirname "$0")/../.."

if [ -f "$root/.rumblet-root-complete" ]; then
    echo "$root"
    exit 0
fi

bash scripts/install-deps.sh debootstrap >&2
# The machine's own Debian mirror, so the root gets the same packages the build used.
mirror="$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)"
if [ -z "$mirror" ]; then
    mirror="$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"

rm -rf "$root.partial"
mkdir -p "$(dirname "$root")"
echo "Making a Debian 12 root in $root from $mirror" >&2
debootstrap --variant=minbase bookworm "$root.partial" "$mirror" >"$root.log" 2>&1 \
    || { tail -n 20 "$root.log" >&2; echo "debian-root.sh: debootstrap failed (log: $root.log)" >&2; exit 1; }
chroot "$root.partial" apt-get install -y --no-install-recommends lilv-utils >>"$root.log" 2>&1 \
    || { tail -n 20 "$root.log" >&2; echo "debian-root.sh: installing lilv-utils failed (log: $root.log)" >&2; exit 1; }
chroot "$root.partial" apt-get clean
touch "$root.partial/.rumblet-root-complete"
rm -rf "$root"
mv "$root.partial" "$root"
echo "$root"
