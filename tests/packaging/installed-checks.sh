# Sourced by the installer checks (check-deb.sh, check-windows-installer.sh): counting failures, and what a
# render of the installed plug-ins through the project's VST3 host must show.

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The host's report of a render: it sounds, and sound starts at the first note's frame 100. The
# kits keep 1 ms before each hit, so within 2 ms of it.
expect_render() {  # report, what
    local line peak first
    line="$(grep '^rendered ' "$1" || true)"
    peak="$(sed -n 's/.* peak=\([0-9.]*\).*/\1/p' <<<"$line")"
    first="$(sed -n 's/.* firstSound=\(-\{0,1\}[0-9]*\).*/\1/p' <<<"$line")"
    [ -n "$peak" ] || { fail "$2: no render (see $1)"; return; }
    { [ "$first" -ge 100 ] && [ "$first" -le 196 ]; } || fail "$2: first sound at frame $first, the first note is at frame 100"
    awk -v p="$peak" 'BEGIN { exit ! (p >= 0.3) }' || fail "$2: peak $peak, nearly silent"
    echo "$2: $line"
}
