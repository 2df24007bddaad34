#!/usr/bin/env bash
# install-deps.sh waits while another apt holds the locks, and fails at once on anything else.
# apt-get and dpkg-query are stand-ins on PATH: one package is missing, apt-get says the lock is
# taken for its first calls.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'SH'
#!/bin/sh
[ "$3" = missing-package ] && exit 1
printf 'install ok installed'
SH
cat > "$work/bin/apt-get" <<'SH'
#!/bin/sh
n=$(cat "$STUB_COUNT" 2>/dev/null || echo 0); echo $((n + 1)) > "$STUB_COUNT"
echo "apt-get $*" >> "$STUB_LOG"
if [ "$n" -lt "$STUB_LOCKED_CALLS" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    exit 100
fi
[ -n "${STUB_OTHER_ERROR:-}" ] && { echo "E: Unable to locate package missing-package" >&2; exit 100; }
exit 0
SH
cat > "$work/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
chmod +x "$work/bin/"*

run() { # locked-calls [extra env...]
    rm -f "$work/count" "$work/log"
    env PATH="$work/bin:$PATH" STUB_COUNT="$work/count" STUB_LOG="$work/log" STUB_LOCKED_CALLS="$1" \
        RBL_APT_RETRY_SECONDS=1 "${@:2}" bash "$script" missing-package
}

out="$(run 2 RBL_APT_WAIT_SECONDS=30 2>&1)" || fail "a held lock failed the install: $out"
grep -q 'waiting up to 30 s' <<<"$out" || fail "the wait was not announced: $out"
grep -q 'install .*missing-package' "$work/log" || fail "the package was never installed"
[ "$(grep -c 'lock' <<<"$out")" -ge 1 ] || fail "apt's own message was hidden"

out="$(run 1000 RBL_APT_WAIT_SECONDS=2 2>&1)" && fail "a lock held for ever passed"
grep -q "still held after 2 s" <<<"$out" || fail "giving up was not explained: $out"

start=$SECONDS
out="$(run 0 STUB_OTHER_ERROR=1 RBL_APT_WAIT_SECONDS=30 2>&1)" && fail "an apt failure passed"
[ $((SECONDS - start)) -lt 5 ] || fail "an apt failure waited for the lock"
[ "$(wc -l < "$work/log")" -eq 1 ] || fail "an apt failure was retried: $(cat "$work/log")"
echo "install-deps waits for apt's lock: ok"
