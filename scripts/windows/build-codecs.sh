#!/usr/bin/env bash
# Cross-builds the codec and image libraries JUCE uses (zlib, libpng, libjpeg-turbo, FLAC) as
# static Windows libraries from Debian's source packages, once, into a cache folder:
#
#   bash scripts/windows/build-codecs.sh <cache folder>
#
# Debian's JUCE carries none of them and Debian ships no Windows builds. apt-get source runs with
# a private configuration inside the cache folder, so the machine's own apt setup is untouched.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"

deps="$(realpath -m -- "${1:?usage: build-codecs.sh <cache folder>}")"
stamp="$deps/.codecs-complete"
if [ -f "$stamp" ]; then
    echo "Windows codecs: cached in $deps"
    exit 0
fi

toolchain="$root/cmake/WindowsToolchain.cmake"
triple=x86_64-w64-mingw32
jobs=2
mkdir -p "$deps"/{include,lib/pkgconfig,src,build}

# --- Sources, through a private apt configuration -----------------------------------------------
apt_dir="$deps/apt"
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,sources.list.d,preferences.d}
cat > "$apt_dir/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
SOURCES
apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_dir/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
    -o "Debug::NoLocking=1"
)
echo "== Fetching codec sources (Debian bookworm)"
apt-get "${apt_opts[@]}" -qq update
packages=(zlib libpng1.6 libjpeg-turbo flac)
(
    cd "$deps/src"
    for p in "${packages[@]}"; do
        if ! ls -d "$p"-*/ >/dev/null 2>&1; then
            apt-get "${apt_opts[@]}" -qq source --only-source "$p" >/dev/null
        fi
    done
)
source_dir() { ls -d "$deps/src/$1"-*/ | head -n 1; }

cmake_cross() {
    local name="$1" src="$2"; shift 2
    cmake -S "$src" -B "$deps/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$deps" \
        -DCMAKE_PREFIX_PATH="$deps" \
        -DRBL_WIN_DEPS="$deps" \
        -Wno-dev "$@" >"$deps/build/$name.configure.log"
    nice -n 10 cmake --build "$deps/build/$name" -j "$jobs" >"$deps/build/$name.build.log"
    cmake --install "$deps/build/$name" >/dev/null
}

# --- zlib: the library's own sources compiled straight into libz.a (the Debian source has no MinGW makefile)
echo "== zlib"
zsrc="$(source_dir zlib)"
zobj="$deps/build/zlib"
mkdir -p "$zobj"
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
    nice -n 10 "$triple-gcc-posix" -O2 -I"$zsrc" -c "$zsrc/$c.c" -o "$zobj/$c.o"
done
rm -f "$deps/lib/libz.a"
"$triple-gcc-ar-posix" rcs "$deps/lib/libz.a" "$zobj"/*.o
cp "$zsrc/zlib.h" "$zsrc/zconf.h" "$deps/include/"
zver="$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$zsrc/zlib.h")"
cat > "$deps/lib/pkgconfig/zlib.pc" <<PC
prefix=$deps
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $zver
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
PC

# --- libpng ---------------------------------------------------------------------------------------
echo "== libpng"
cmake_cross libpng "$(source_dir libpng1.6)" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF \
    -DZLIB_LIBRARY="$deps/lib/libz.a" -DZLIB_INCLUDE_DIR="$deps/include"

# --- libjpeg-turbo, without the SIMD code (it would need nasm) -----------------------------------
echo "== libjpeg-turbo"
jsrc="$(source_dir libjpeg-turbo)"
cmake_cross libjpeg "$jsrc" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF -DCMAKE_INSTALL_DOCDIR="$deps/share/doc" -DCMAKE_INSTALL_MANDIR="$deps/share/man"
# JUCE reads jpeglib.h with JPEG_INTERNALS defined, which wants the private header too (Debian's
# libjpeg-dev installs it the same way).
cp "$jsrc/jpegint.h" "$deps/include/"
# JUCE wraps jpeglib.h in a namespace and takes `boolean` from it. Windows' rpcndr.h defines its
# own, which makes the Windows jconfig.h skip the typedef; both are unsigned char, so always make it.
fix_jpeg_boolean() {
    local header="$deps/include/jconfig.h"
    if grep -q '__RPCNDR_H__' "$header"; then
        awk '
            /^#ifndef __RPCNDR_H__/ { skip = 1; next }
            skip && /^#endif/ { skip = 0; next }
            { print }
        ' "$header" > "$header.new"
        mv "$header.new" "$header"
    fi
    grep -q 'typedef unsigned char boolean;' "$header" || { echo "jconfig.h: no boolean typedef" >&2; exit 1; }
}
fix_jpeg_boolean

# --- FLAC -----------------------------------------------------------------------------------------
echo "== FLAC"
cmake_cross flac "$(source_dir flac)" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF \
    -DWITH_STACK_PROTECTOR=OFF -DINSTALL_PKGCONFIG_MODULES=ON

for pc in flac zlib libpng libjpeg; do
    PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" pkg-config --exists "$pc" || { echo "missing $pc.pc" >&2; exit 1; }
done
touch "$stamp"
echo "Windows codecs: built into $deps"
