#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tavik need. Safe to run again: when
# everything is present it prints nothing and returns at once.
#   bootstrap.sh [bench]   also what the benchmark pictures need
set -euo pipefail

packages=(
  cmake g++ make pkg-config                       # native toolchain
  zlib1g-dev libpng-dev libgtest-dev              # core dependency, test oracle, test framework
  libspng-dev libstb-dev                          # benchmark peers
  clang libclang-rt-14-dev llvm-14                # the fuzz tree (libFuzzer, ASan, UBSan), llvm-cov
  g++-mingw-w64-i686 binutils-mingw-w64-i686      # the 32-bit Windows cross-build
  libz-mingw-w64-dev
  wine wine32:i386                                # running Tavik.spi and the test hosts
  xvfb xdotool x11-utils imagemagick              # dialog tests, screenshots, checking .bmp output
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

# One dpkg call answers the common case: everything is there.
if has_i386 && dpkg -s "${packages[@]}" >/dev/null 2>&1; then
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
