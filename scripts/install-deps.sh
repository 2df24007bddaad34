#!/usr/bin/env bash
# Installs everything the build, the tools and the tests need, from Debian's packages only,
# plus any further packages named on the command line.
# Idempotent: when every package is already there it returns without touching apt.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libsamplerate0-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev
    fonts-inter
    libgtest-dev libgmock-dev libbenchmark-dev
    lilv-utils lv2-dev sordi
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another apt (a desktop's update manager, a second command in CI) may hold apt's locks: wait for
# it, up to ten minutes, rather than fail. Any other failure fails at once.
wait_limit="${RBL_APT_WAIT_SECONDS:-600}"
retry_every="${RBL_APT_RETRY_SECONDS:-5}" # whole seconds
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT

apt_get() {
    local waited=0
    while :; do
        if $SUDO apt-get -o DPkg::Lock::Timeout="$wait_limit" "$@" 2>"$errors"; then
            cat "$errors" >&2
            return 0
        fi
        cat "$errors" >&2
        if ! grep -qiE 'could not get lock|unable to (acquire|lock)' "$errors"; then
            return 1
        fi
        if [ "$waited" -ge "$wait_limit" ]; then
            echo "install-deps.sh: apt's lock was still held after ${wait_limit} s; try again when the other package manager has finished" >&2
            return 1
        fi
        [ "$waited" -gt 0 ] || echo "install-deps.sh: another package manager holds apt's lock; waiting up to ${wait_limit} s" >&2
        sleep "$retry_every"
        waited=$((waited + retry_every))
    done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
