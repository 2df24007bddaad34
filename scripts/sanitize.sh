#!/usr/bin/env bash
# The unit and host suites under a sanitizer, built with clang-22 into a folder of its own:
#
#   bash scripts/sanitize.sh address    # AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer
#   bash scripts/sanitize.sh thread     # ThreadSanitizer, the stress test included
#   bash scripts/sanitize.sh realtime   # RealtimeSanitizer: processBlock and every guarded scope
#
# Each sanitizer stops the run at its first report. The checks that drive the bundles from other
# programs (the VST3 render comparison, lilv's tools, Ardour, the kit check) are left to the normal
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-address}"
case "$kind" in
    address)  sanitizers="address;undefined" ;;
    thread)   sanitizers="thread" ;;
    realtime) sanitizers="realtime" ;;
    *) echo "usage: bash scripts/sanitize.sh address|thread|realtime" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh clang-22 libclang-rt-22-dev
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
juce_dir="$(bash scripts/clang-juce.sh build-clang-juce)"

out="build-$kind"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 -DJUCE_DIR="$juce_dir" \
    -DRUMBLET_SANITIZE="$sanitizers" >/dev/null
cmake --build "$out" --target rumblet_core_tests rumblet_converter_tests rumblet_plugin_tests rumblet_host_tests --parallel "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export RTSAN_OPTIONS="halt_on_error=1"

ctest --test-dir "$out" --output-on-failure --parallel "$(nproc)" -E "^(vst3host|windows|lv2|daw|cli|package|kits)\.|^rumblet_cli_tests"
