#!/usr/bin/env bash
# A fuzzing campaign by hand: every fuzz target (or those named) at once, each in libFuzzer's fork
# mode with JOBS workers for SECONDS, in the fuzz tree (clang, AddressSanitizer, UBSan, stored
# checksums not compared).
#   fuzz.sh [SECONDS [JOBS [TARGET...]]]     (default 300 seconds, 2 workers per target)
# Each target works in build/fuzz/campaign/<target>/: corpus/ starts as a copy of
# fuzz/corpus/<target>/ and grows, artifacts/ collects crashes, leaks, timeouts and
# out-of-memory inputs (the run goes on after them), log holds libFuzzer's output and the CPU
# time. A fixed fault's input belongs in fuzz/regressions/<target>/, which the replay tests of
# every native build run. What a campaign found is kept in compact form by merging for edges
# alone into a new folder that then replaces fuzz/corpus/<target>/:
#   tavik_<target> -merge=1 -use_counters=0 NEW fuzz/corpus/<target> build/fuzz/campaign/<target>/corpus
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/fuzz.sh"
seconds=${1:-300}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
targets=("$@")
if ((${#targets[@]} == 0)); then
  read_fuzz_targets "$root"
  targets=("${fuzz_targets[@]}")
fi

bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh" fuzz

for target in "${targets[@]}"; do
  work=$root/build/fuzz/campaign/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -n "$root/fuzz/corpus/$target"/* "$work/corpus/"
  echo "fuzz: $target, $jobs workers for $seconds s, in $work"
  (cd "$work" && /usr/bin/time -f "cpu: %U s user, %S s system, %e s elapsed" \
    "$root/build/fuzz/fuzz/tavik_$target" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 \
    -ignore_timeouts=1 -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/fuzz/png.dict" -print_final_stats=1 -artifact_prefix="$work/artifacts/" corpus \
    >"$work/log" 2>&1) &
done
wait
for target in "${targets[@]}"; do
  work=$root/build/fuzz/campaign/$target
  echo "fuzz: $target: $(ls "$work/artifacts" | wc -l) artifacts; $(tail -n 1 "$work/log")"
done
