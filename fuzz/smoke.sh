#!/usr/bin/env bash
# A short fuzzing run for CI: one fuzz target over a temporary copy of its corpus, so that the
# committed corpus stays as it is. A crash, leak, timeout or out-of-memory fails it; its input is
# kept in the work folder.
#   smoke.sh FUZZER CORPUS DICTIONARY WORK-FOLDER
# TAVIK_FUZZ_SMOKE_SECONDS sets the length of the run (default 20 seconds).
set -euo pipefail

fuzzer=$1 corpus=$2 dictionary=$3 work=$4
seconds=${TAVIK_FUZZ_SMOKE_SECONDS:-20}

copy=$(mktemp -d "${TMPDIR:-/tmp}/tavik-fuzz-smoke.XXXXXX")
trap 'rm -rf "$copy"' EXIT
cp -r "$corpus"/. "$copy"/
rm -rf "$work"
mkdir -p "$work"

"$fuzzer" -dict="$dictionary" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" "$copy" 2>"$work/log" || {
  status=$?
  tail -n 60 "$work/log"
  echo "smoke: $(basename "$fuzzer") failed (status $status); input and log in $work" >&2
  exit 1
}
grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|#[0-9]+ +DONE)' "$work/log" || true
