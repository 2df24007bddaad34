#!/usr/bin/env bash
# Debian's JUCE 7.0.5 does not compile with clang 19 and later: one template constructor of
# AudioPluginInstance passes a non-dependent pointer to a constructor that cannot take it, which
# newer clang rejects at the definition. The sanitizer and fuzzing builds use a copy of the modules
# without that (unused) constructor; the shipped build uses Debian's JUCE as it is.
#
#   juce_dir=$(bash scripts/clang-juce.sh <folder>)   # prints the JUCE_DIR to configure with
set -euo pipefail

out="$(realpath -m -- "$1")"
modules="/usr/share/juce/modules"
config_dir="$(dirname "$(find /usr/lib -path '*/cmake/JUCE-7.0.5/JUCEConfig.cmake' -print -quit)")"
stamp="$out/.patched"

if [ ! -f "$stamp" ]; then
    rm -rf "$out"
    mkdir -p "$out/cmake"
    cp -R "$modules" "$out/modules"
    header="$out/modules/juce_audio_processors/processors/juce_AudioPluginInstance.h"
    python3 - "$header" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
old = """    template <size_t numLayouts>
    AudioPluginInstance (const short channelLayoutList[numLayouts][2]) : AudioProcessor (channelLayoutList) {}
"""
if old not in text:
    sys.exit("clang-juce.sh: the constructor to remove is not in " + path)
open(path, "w").write(text.replace(old, ""))
PY
    cp -R "$config_dir"/. "$out/cmake/"
    sed -i "s#$modules#$out/modules#g; s#$config_dir#$out/cmake#g" "$out/cmake/JUCEConfig.cmake"
    touch "$stamp"
fi

echo "$out/cmake"
