#!/usr/bin/env bash
# Builds the release package dist/Tavik-VERSION.zip: Tavik.spi, Kestrune.DLL, README.txt (the
# user's guide, docs/user-readme.txt with the version filled in and Windows line endings) and the
# licence texts of the libraries compiled into the DLLs: LICENSE-zlib.txt (Debian's copyright
# file of the mingw zlib) and LICENSE-libdeflate.txt (the COPYING of libdeflate's source package).
#
#   scripts/package.sh [BUILD_DIR]     (default: build/win32, configured as a Release build)
#
# VERSION is the project version of CMakeLists.txt. The archive's entries carry the time of the
# last commit rather than of the build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win32}

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tavik_spi kestrune -j4 >/dev/null

version=$(sed -n 's/^#define TAVIK_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/tavik_version.h")
[[ -n $version ]] || { echo "no version in $build/generated/tavik_version.h" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/Tavik.spi" "$build/Kestrune.DLL" "$stage/"
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$root/docs/user-readme.txt" >"$stage/README.txt"
licences=(LICENSE-zlib.txt LICENSE-libdeflate.txt)
sed -e 's/$/\r/' /usr/share/doc/libz-mingw-w64-dev/copyright >"$stage/LICENSE-zlib.txt"
sed -e 's/$/\r/' "$root/build/sources/libdeflate/COPYING" >"$stage/LICENSE-libdeflate.txt"
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
touch -d "@$stamp" "$stage"/*

mkdir -p "$root/dist"
archive=$root/dist/Tavik-$version.zip
rm -f "$archive"
(cd "$stage" && TZ=UTC zip -q -X "$archive" Tavik.spi Kestrune.DLL README.txt "${licences[@]}")
echo "wrote $archive"
unzip -l "$archive"
