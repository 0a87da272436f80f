#!/usr/bin/env bash
# Configures (the first time) and builds the build trees:
#   build/native       Release: the decoder core, the native tests and build/native/tavik
#   build/native-asan  the same with AddressSanitizer and UBSan
#   build/native-tsan  ThreadSanitizer: only the concurrency test and what it links
#   build/win32        Release: build/win32/Tavik.spi, Kestrune.DLL, tavik.exe and the Wine stage
#   build/fuzz         clang, libFuzzer, ASan and UBSan, stored checksums not compared: only the
#                      fuzz targets (their smoke tests, label fuzz; scripts/fuzz.sh for campaigns)
# With arguments, only the trees named (native, native-asan, native-tsan, win32, fuzz) are built. A
# target that fails to build does not stop the others (make -k): the tests that did build can
# still run. The exit status is non-zero when anything failed.
# TAVIK_SHARED names the shared folder holding corpus/ (default: ../shared beside the repository);
# TAVIK_JOBS overrides the number of parallel jobs (default: nproc).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVIK_JOBS:-$(nproc)}
corpus=$(realpath -m "${TAVIK_SHARED:-$root/../shared}/corpus")
if [[ ! -d $corpus ]]; then
  echo "build: warning: no test pictures at $corpus (set TAVIK_SHARED to the shared folder)" >&2
fi

# configure DIR CMAKE-ARGUMENTS...: configures DIR unless it is configured already with the same
# corpus folder.
configure() {
  local dir=$1
  shift
  local cache=$root/$dir/CMakeCache.txt
  if [[ -f $cache ]] && grep -qxF "TAVIK_CORPUS_DIR:PATH=$corpus" "$cache"; then
    return
  fi
  cmake -S "$root" -B "$root/$dir" -G "Unix Makefiles" -DTAVIK_CORPUS_DIR:PATH="$corpus" "$@" >/dev/null
}

trees=("$@")
failed=()
((${#trees[@]} > 0)) || trees=(native native-asan native-tsan win32 fuzz)

for tree in "${trees[@]}"; do
  targets=()  # every target, unless the tree names its own
  case $tree in
    native) configure build/native -DCMAKE_BUILD_TYPE=Release ;;
    native-asan) configure build/native-asan -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=ON ;;
    native-tsan)
      configure build/native-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_SANITIZE_THREAD=ON
      targets=(--target concurrency_test)
      ;;
    win32)
      configure build/win32 -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
      ;;
    fuzz)
      configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DTAVIK_FUZZ=ON -DTAVIK_SANITIZE=ON -DTAVIK_FUZZ_SKIP_CHECKSUMS=ON
      targets=(--target tavik_fuzzers)
      ;;
    *)
      echo "build: unknown tree $tree (native, native-asan, native-tsan, win32, fuzz)" >&2
      exit 2
      ;;
  esac
  echo "build: build/$tree"
  cmake --build "$root/build/$tree" -j "$jobs" "${targets[@]}" -- -k || failed+=("build/$tree")
done

if ((${#failed[@]} > 0)); then
  echo "build: FAILED in ${failed[*]}" >&2
  exit 1
fi
