#!/usr/bin/env bash
# Builds the release package dist/Tavik-VERSION.zip:
#   Tavik.spi and Kestrune.DLL      the plug-in and its settings dialog for 32-bit viewers
#   Tavik.sph and Kestrune64.DLL    the same for 64-bit viewers
#   README.txt, README-ja.txt       the user's guide in English and in Japanese
#                                   (docs/user-readme.txt and docs/user-readme-ja.txt with the
#                                   version filled in and Windows line endings; the Japanese one
#                                   UTF-8 with a byte order mark, so that Notepad shows it)
#   LICENSE-*.txt                   the licence texts of the libraries compiled into the DLLs:
#                                   zlib (Debian's copyright file of the mingw zlib), libdeflate
#                                   and Little CMS (the COPYING of their source packages), the mingw-w64
#                                   runtime and GCC's runtime libraries (Debian's copyright files
#                                   of mingw-w64-common and gcc-mingw-w64-base)
#
#   scripts/package.sh      (builds the Release trees build/win32 and build/win64 when needed)
#
# VERSION is the project version of CMakeLists.txt. The archive's entries carry the time of the
# last commit rather than of the build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for tree in win32 win64; do
  [[ -f build/$tree/CMakeCache.txt ]] || cmake --preset "$tree" >/dev/null
  cmake --build --preset "$tree" --target tavik_spi kestrune -j4 >/dev/null
done

version=$(sed -n 's/^#define TAVIK_VERSION_TEXT "\(.*\)"$/\1/p' build/win32/generated/tavik_version.h)
[[ -n $version ]] || { echo "no version in build/win32/generated/tavik_version.h" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
binaries=(Tavik.spi Kestrune.DLL Tavik.sph Kestrune64.DLL)
cp build/win32/Tavik.spi build/win32/Kestrune.DLL build/win64/Tavik.sph build/win64/Kestrune64.DLL "$stage/"
with_crlf() { sed -e 's/$/\r/' "$@"; }
sed -e "s/@VERSION@/$version/g" docs/user-readme.txt | with_crlf >"$stage/README.txt"
{ printf '\xEF\xBB\xBF'; sed -e "s/@VERSION@/$version/g" docs/user-readme-ja.txt | with_crlf; } >"$stage/README-ja.txt"
licences=(LICENSE-zlib.txt LICENSE-libdeflate.txt LICENSE-lcms2.txt LICENSE-mingw-w64.txt LICENSE-gcc-runtime.txt)
with_crlf /usr/share/doc/libz-mingw-w64-dev/copyright >"$stage/LICENSE-zlib.txt"
with_crlf build/sources/libdeflate/COPYING >"$stage/LICENSE-libdeflate.txt"
with_crlf build/sources/lcms2/COPYING >"$stage/LICENSE-lcms2.txt"
with_crlf /usr/share/doc/mingw-w64-common/copyright >"$stage/LICENSE-mingw-w64.txt"
with_crlf /usr/share/doc/gcc-mingw-w64-base/copyright >"$stage/LICENSE-gcc-runtime.txt"
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
touch -d "@$stamp" "$stage"/*

mkdir -p dist
archive=$root/dist/Tavik-$version.zip
rm -f "$archive"
(cd "$stage" && TZ=UTC zip -q -X "$archive" "${binaries[@]}" README.txt README-ja.txt "${licences[@]}")
echo "wrote $archive"
unzip -l "$archive"
