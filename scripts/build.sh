#!/usr/bin/env bash
# Configures (the first time) and builds the build trees, one CMake preset each
# (CMakePresets.json):
#   build/native       Release: the decoder core, the native tests and build/native/tavik
#   build/native-asan  the same with AddressSanitizer and UBSan
#   build/native-tsan  ThreadSanitizer: only the concurrency test and what it links
#   build/native32     Release, gcc -m32: the native tests and tavik-bench as 32-bit x86 code,
#                      built with the 32-bit DLL's flags
#   build/win32        Release: build/win32/Tavik.spi, Kestrune.DLL, tavik.exe and the Wine stage
#   build/win64        the same for 64-bit Windows: build/win64/Tavik.sph, Kestrune64.DLL, tavik.exe
#   build/fuzz         clang, libFuzzer, ASan and UBSan, stored checksums not compared: only the
#                      fuzz targets (their smoke tests, label fuzz; scripts/fuzz.sh for campaigns)
# With arguments, only the trees named are built. A target that fails to build does not stop the
# others (make -k): the tests that did build can still run. The exit status is non-zero when
# anything failed. TAVIK_JOBS overrides the number of parallel jobs (default: nproc).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVIK_JOBS:-$(nproc)}
all_trees=(native native-asan native-tsan native32 win32 win64 fuzz)
trees=("$@")
((${#trees[@]} > 0)) || trees=("${all_trees[@]}")

cd "$root"
failed=()
for tree in "${trees[@]}"; do
  if [[ " ${all_trees[*]} " != *" $tree "* ]]; then
    echo "build: unknown tree $tree (${all_trees[*]})" >&2
    exit 2
  fi
  echo "build: build/$tree"
  # A tree is configured once; later builds let CMake re-run itself when a CMake file changed.
  if [[ ! -f build/$tree/CMakeCache.txt ]] && ! cmake --preset "$tree" >/dev/null; then
    failed+=("build/$tree")
    continue
  fi
  cmake --build --preset "$tree" -j "$jobs" -- -k || failed+=("build/$tree")
done

if ((${#failed[@]} > 0)); then
  echo "build: FAILED in ${failed[*]}" >&2
  exit 1
fi
