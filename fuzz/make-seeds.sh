#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets: tavik_fuzz_seeds writes small pictures of every
# format and chunk layout and the test pictures of tests/pictures (crashers included), each with a settings tail;
# then each target's libFuzzer binary merges what adds new edges into fuzz/corpus/<target>/.
# Needs the fuzz tree (scripts/build.sh fuzz).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/fuzz.sh"
build=$root/build/fuzz
pictures=$root/tests/pictures
read_fuzz_targets "$root"

cmake --build "$build" -j "${TAVIK_JOBS:-8}" --target tavik_fuzz_seeds tavik_fuzzers >/dev/null
raw=$(mktemp -d "${TMPDIR:-/tmp}/tavik-seeds.XXXXXX")
trap 'rm -rf "$raw"' EXIT
"$build/fuzz/tavik_fuzz_seeds" "$raw" "$pictures"
for target in "${fuzz_targets[@]}"; do
  mkdir -p "$root/fuzz/corpus/$target"
  "$build/fuzz/tavik_$target" -merge=1 -use_counters=0 -max_len=65536 -timeout=10 "$root/fuzz/corpus/$target" "$raw" \
    2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
done
