#!/usr/bin/env bash
# Fuzzes every entry point with libFuzzer (clang, AddressSanitizer and UBSan) in build/fuzz.
#   fuzz.sh [SECONDS] [JOBS]     (default 300 seconds on 4 workers)
# New inputs go to build/fuzz/corpus (seeded from fuzz/corpus); a crash or leak leaves its input
# in build/fuzz/artifacts. A regression input belongs in fuzz/corpus, where the replay test of
# every native build runs it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-300}
jobs=${2:-4}
bash "$root/scripts/bootstrap.sh" fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVIK_FUZZ=ON -DTAVIK_SANITIZE=ON >/dev/null
cmake --build "$root/build/fuzz" --target tavik_fuzz -j "$(nproc)"
mkdir -p "$root/build/fuzz/corpus" "$root/build/fuzz/artifacts"
cp -n "$root"/fuzz/corpus/* "$root/build/fuzz/corpus/"
cd "$root/build/fuzz"
./fuzz/tavik_fuzz -dict="$root/fuzz/png.dict" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -max_len=20000 -artifact_prefix="$root/build/fuzz/artifacts/" corpus
