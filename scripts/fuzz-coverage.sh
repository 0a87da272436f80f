#!/usr/bin/env bash
# Line, function and region coverage of the decoder by the fuzz corpora: the replay programs,
# built with clang's source-based coverage in build/fuzz-coverage (stored checksums not compared,
# as in the fuzz tree), run every target over its corpus, its regressions and the crashers
# of tests/pictures; llvm-cov then reports per file and per folder for rows/, interlace/, decode/ and png/.
#   fuzz-coverage.sh [CORPUS-ROOT]   (default fuzz/corpus; e.g. build/fuzz/campaign/<target>/corpus
#                                     is used when CORPUS-ROOT/<target> is a campaign folder)
# The report goes to the terminal and to build/fuzz-coverage/report.txt.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/fuzz.sh"
corpora=$(realpath "${1:-$root/fuzz/corpus}")
build=$root/build/fuzz-coverage
crashers=$root/tests/pictures/testpngs/crashers
read_fuzz_targets "$root"
folders=(rows interlace decode png)
flags="-fprofile-instr-generate -fcoverage-mapping"

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DTAVIK_FUZZ_SKIP_CHECKSUMS=ON >/dev/null
cmake --build "$build" -j "${TAVIK_JOBS:-8}" --target "${fuzz_targets[@]/#/tavik_replay_}" >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for target in "${fuzz_targets[@]}"; do
  inputs=("$corpora/$target")
  [[ -d $corpora/$target/corpus ]] && inputs=("$corpora/$target/corpus")
  [[ -d $root/fuzz/regressions/$target ]] && inputs+=("$root/fuzz/regressions/$target")
  inputs+=("$crashers")
  LLVM_PROFILE_FILE="$build/profiles/$target.profraw" \
    "$build/fuzz/tavik_replay_$target" "${inputs[@]}"
  objects+=(-object "$build/fuzz/tavik_replay_$target")
done
llvm-profdata-14 merge -sparse "$build"/profiles/*.profraw -o "$build/profiles/all.profdata"

{
  for folder in "${folders[@]}"; do
    echo "== $folder/"
    llvm-cov-14 report "${objects[@]:1}" -instr-profile="$build/profiles/all.profdata" \
      "$root/$folder" | sed "s|$root/||"
  done
} | tee "$build/report.txt"
