#!/usr/bin/env bash
# Compares this tree's decoder with revision REV's on the native benchmark. REV's sources (git
# archive), with this tree's bench/ over them so that both builds time alike, are built in
# build/compare/REV/; then each of ROUNDS rounds runs build/native/tavik-bench of both builds, one
# after the other (which goes first alternates), with the arguments given, pinned to CPUS. The
# table gives, for every picture and decoder, the median over the rounds of each build's median
# and of their ratio within a round (this tree over REV), with the ratio's range, and Tavik's
# default form over each peer. Timings on a shared machine wander from run to run by 10 to 40 %:
# many short rounds, the builds in turn, tell more than one long run of each.
#   bench-compare.sh [--rounds N] [--cpus LIST] REV [TAVIK-BENCH-ARGUMENTS...] [PICTURE...]
# Default: 10 rounds on CPUs 0-3, tavik-bench --runs 7, every benchmark picture. CPUS is a
# taskset list: one CPU for one-thread figures, four for the automatic threads (Threads 0 takes
# at most 4). The rounds' CSV files and the table go to build/compare/REV/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=10
cpus=0-3
while (($# > 0)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  echo "usage: bench-compare.sh [--rounds N] [--cpus LIST] REV [TAVIK-BENCH-ARGUMENTS...] [PICTURE...]" >&2
  exit 2
fi
rev=$(git -C "$root" rev-parse --short "$1")
shift
arguments=("$@")
[[ " ${arguments[*]} " == *" --runs "* ]] || arguments=(--runs 7 "${arguments[@]}")
if [[ " ${arguments[*]} " != *".png "* ]]; then
  bash "$root/scripts/make-bench-pictures.sh" "$root/build/bench/pictures" >/dev/null
  mapfile -t pictures < <(find "$root/build/bench/pictures" -name '*.png' | sort)
  arguments+=("${pictures[@]}")
fi

bash "$root/scripts/bootstrap.sh" bench
out=$root/build/compare/$rev
source_tree=$out/source
if [[ ! -f $source_tree/CMakeLists.txt ]]; then
  mkdir -p "$source_tree"
  git -C "$root" archive "$rev" | tar -x -C "$source_tree"
fi
rm -rf "$source_tree/bench"
cp -r "$root/bench" "$source_tree/bench"
(cd "$source_tree" && { [[ -f build/native/CMakeCache.txt ]] || cmake --preset native >/dev/null; } &&
  cmake --build build/native --target tavik-bench -j "${TAVIK_JOBS:-$(nproc)}" >/dev/null)
bash "$root/scripts/build.sh" native >/dev/null

declare -A bench=([before]=$source_tree/build/native/tavik-bench [after]=$root/build/native/tavik-bench)
echo "bench-compare: $rev (before) against this tree (after), $rounds rounds on CPUs $cpus"
for ((round = 0; round < rounds; ++round)); do
  order=(before after)
  ((round % 2 == 0)) || order=(after before)
  for build in "${order[@]}"; do
    taskset -c "$cpus" "${bench[$build]}" --csv "$out/round-$round-$build.csv" "${arguments[@]}" >/dev/null
  done
done
python3 "$root/scripts/lib/compare_rounds.py" "$out" "$rounds" | tee "$out/table.txt"
