#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-22 with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a number of executions:
#
#   bash scripts/fuzz.sh [executions per target] [kit|state|audio ...]
#
# Each target runs in one process a core, sharing its corpus; the audio target in three a core, as
# it spends about half its time waiting for kit loads. The executions are split between them.
#
# Timeouts (10 s an input) and memory blow-ups (2 GiB) count as failures like crashes. Inputs
# that fail land in build-fuzz/findings/<target>/; each one found becomes a regression case in
# tests/regressions/<target>/, which the normal test run replays. New corpus entries collect in
# build-fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-10000000}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(kit state audio)

bash scripts/install-deps.sh clang-22 libclang-rt-22-dev
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
juce_dir="$(bash scripts/clang-juce.sh build-clang-juce)"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 -DJUCE_DIR="$juce_dir" \
    -DRUMBLET_SANITIZE="address;undefined" -DRUMBLET_FUZZ=ON >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/rumblet_fuzz_}" --parallel "$(nproc)"

# The kit target writes every input as a file: in memory where the machine has a tmpfs.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR="$(mktemp -d /dev/shm/rumblet-fuzz.XXXXXX)"
    export TMPDIR
    trap 'rm -rf "$TMPDIR"' EXIT
fi

# LeakSanitizer finds a thread by its kernel id, and a thread created joinable stays in its list
# as finished even after it is joined. Once ids wrap, a running thread that got an earlier thread's
# id is looked up as that finished one and not scanned, and what only it holds is reported as
# leaked. Every kit load starts a thread, so at the usual pid_max ids wrap within minutes.
pid_max="$(cat /proc/sys/kernel/pid_max 2>/dev/null || echo 0)"
if [ "$pid_max" -lt 4194304 ]; then
    echo "note: kernel.pid_max is $pid_max, so thread ids wrap during a long run; LeakSanitizer may then" \
         "report objects of a working thread as leaked (sysctl -w kernel.pid_max=4194304 avoids it)" >&2
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/ubsan.supp"

status=0
for target in "${targets[@]}"; do
    corpus="build-fuzz/corpus/$target"
    findings="build-fuzz/findings/$target"
    mkdir -p "$corpus" "$findings"
    # libFuzzer stops at a corpus folder that does not exist; a target may have no regression yet.
    seeds=("tests/fuzz/corpus/$target")
    [ -d "tests/regressions/$target" ] && seeds+=("tests/regressions/$target")
    processes=$(nproc)
    [ "$target" = audio ] && processes=$((3 * processes))
    share=$(((runs + processes - 1) / processes))
    echo "== $target: $runs executions in $processes processes (logs: build-fuzz/$target-N.log)"
    rm -f build-fuzz/"$target"-[0-9]*.log
    for ((p = 0; p < processes; ++p)); do
        build-fuzz/tests/rumblet_fuzz_"$target" -runs="$share" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
            -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" \
            "$corpus" "${seeds[@]}" >"build-fuzz/$target-$p.log" 2>&1 &
    done
    wait
    grep -hE "^#[0-9]+[[:space:]]+DONE|ERROR|failure|Summary|deadly|timeout|out-of-memory" build-fuzz/"$target"-[0-9]*.log || true
    grep -h "^stat::number_of_executed_units" build-fuzz/"$target"-[0-9]*.log | awk '{ s += $2 } END { print "executed:", s }'
    if ls "$findings"/* >/dev/null 2>&1; then
        echo "== $target: findings in $findings"
        status=1
    fi
done
exit $status
