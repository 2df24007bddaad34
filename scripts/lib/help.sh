# The opening the project's scripts share, sourced right after `set -euo pipefail`:
#
#   source "<path to>/scripts/lib/help.sh"
#   opening "USAGE" MIN MAX "$@"     # MAX may be "" for no upper bound
#
# --help (or -h) prints the script's leading comment block, the lines after `#!` up to the first
# that is not a comment, and exits 0; fewer than MIN or more than MAX arguments print
# "usage: USAGE" on stderr and exit 2.

script_help() {
    awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

opening() {
    local usage="$1" min="$2" max="$3"
    shift 3
    if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
        script_help
        exit 0
    fi
    if [ $# -lt "$min" ] || { [ -n "$max" ] && [ $# -gt "$max" ]; }; then
        echo "usage: $usage" >&2
        exit 2
    fi
}
