#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tavik need, and fetches the source
# packages of libdeflate and Little CMS, which Debian builds for Linux but not for mingw: the
# build compiles libdeflate's decompressor and Little CMS into the Windows DLLs from
# build/sources/libdeflate and build/sources/lcms2. Safe to run again: when everything is
# present it prints nothing and returns at once.
#   bootstrap.sh [bench]   also what the benchmark pictures need
set -euo pipefail

# The libraries the native trees link, for this machine's architecture and, for the native
# 32-bit tree (the DLL's code where a profiler and 32-bit libpng can run), for i386: a package
# name with both installed must name its architecture.
native_arch=$(dpkg --print-architecture)
libraries=(
  zlib1g-dev libdeflate-dev                       # the two inflate paths
  liblcms2-dev                                    # the colour engine's library
  libpng-dev libgtest-dev                         # test oracle, test framework
  libspng-dev libstb-dev                          # benchmark peers
)
packages=(
  cmake g++ make pkg-config g++-multilib          # native toolchain, and its 32-bit x86 form
  "${libraries[@]/%/:$native_arch}" "${libraries[@]/%/:i386}"
  dpkg-dev                                        # apt-get source unpacks with dpkg-source
  clang libclang-rt-14-dev llvm-14                # the fuzz tree (libFuzzer, ASan, UBSan), llvm-cov
  g++-mingw-w64-i686 binutils-mingw-w64-i686      # the 32-bit Windows cross-build
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64  # the 64-bit Windows cross-build
  libz-mingw-w64-dev                              # zlib for both
  wine wine32:i386 wine64                         # running Tavik.spi, Tavik.sph and the test hosts
  xvfb xdotool x11-utils imagemagick              # dialog tests, screenshots, checking .bmp output
  locales fonts-ipafont-gothic                    # the Japanese locale and face of the Wine stage
  zip unzip python3                               # the release package, the test scripts
)
for extra in "$@"; do
  case $extra in
    bench) packages+=(desktop-base lomiri-wallpapers-16.04) ;;  # the benchmark's pictures
    *) echo "bootstrap: unknown group $extra (bench)" >&2; exit 2 ;;
  esac
done

# wine32 is an i386 package, so dpkg must know that architecture.
has_i386() { dpkg --print-foreign-architectures | grep -qx i386; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Debian's source packages the Windows builds compile, each with a file that shows it unpacked.
sources=$root/build/sources
source_packages=(libdeflate lcms2)
declare -A source_marker=([libdeflate]=libdeflate.h [lcms2]=include/lcms2.h)
has_source() { [[ -f $sources/$1/${source_marker[$1]} ]]; }
has_all_sources() {
  local package
  for package in "${source_packages[@]}"; do has_source "$package" || return 1; done
}

# The Wine stage runs hosts under a Japanese locale, which Wine needs installed to name files
# outside ASCII.
has_japanese_locale() { locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; }

# One dpkg call answers the common case: everything is there.
if has_i386 && dpkg -s "${packages[@]}" >/dev/null 2>&1 && has_all_sources && has_japanese_locale; then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
else
  as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
fi

has_i386 || "${as_root[@]}" dpkg --add-architecture i386

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  echo "bootstrap: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -q </dev/null
  "${as_root[@]}" apt-get install -y -q "${missing[@]}" </dev/null
fi

if ! has_japanese_locale; then
  echo "bootstrap: generating the locale ja_JP.UTF-8"
  "${as_root[@]}" localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
fi

# Debian's own source packages, the versions its -dev packages have. apt-get source needs a
# deb-src entry; when the system has none, one for Debian's archive is added (the bookworm
# suites, beside the system's deb entries) and said so.
if ! has_all_sources; then
  if ! grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    entry=/etc/apt/sources.list.d/tavik-deb-src.sources
    echo "bootstrap: adding the deb-src entry $entry (for apt-get source)"
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm bookworm-updates' \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
      "${as_root[@]}" tee "$entry" >/dev/null
    "${as_root[@]}" apt-get update -q </dev/null
  fi
  for package in "${source_packages[@]}"; do
    has_source "$package" && continue
    echo "bootstrap: fetching Debian's source package of $package into $sources/$package"
    work=$(mktemp -d)
    (cd "$work" && apt-get source -q "$package" </dev/null)
    rm -rf "${sources:?}/$package"
    mkdir -p "$sources"
    mv "$work/$package"-*/ "$sources/$package"
    rm -rf "$work"
  done
fi
