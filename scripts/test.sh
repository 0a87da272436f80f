#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the trees, checks that every include
# of the core points down its layers (scripts/check-includes.sh), then runs ctest with each
# tree's test preset (CMakePresets.json): build/native, build/native-asan (AddressSanitizer
# and UBSan), build/native-tsan (ThreadSanitizer, the concurrency tests alone), build/native32
# (the native tests as 32-bit x86 code), build/win32 (the Wine stage: the real Tavik.spi and
# tavik.exe under Wine, the DLL's tables, the settings dialog) and build/win64 (the same for
# Tavik.sph in a 64-bit Wine prefix, run beside win32), then the fuzz smoke stage in build/fuzz
# (each libFuzzer target for about 20 seconds).
# Every stage runs even when an earlier one fails; the exit status is non-zero when any test
# failed.
# TAVIK_JOBS overrides the number of parallel jobs (default: nproc).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVIK_JOBS:-$(nproc)}

bash "$root/scripts/bootstrap.sh" || exit 1
status=0
# Whatever did build is still tested; the run fails all the same.
build_result="the build succeeded"
if ! bash "$root/scripts/build.sh"; then
  build_result="THE BUILD FAILED (see the errors above)"
  status=1
fi

summaries=()
total_run=0
total_failed=0

# The layers of the core: no include may point up them.
echo "test: include check"
includes_failed=0
bash "$root/scripts/check-includes.sh" || { includes_failed=1; status=1; }
summaries+=("$(printf '%-12s %4d tests, %d failed' includes 1 "$includes_failed")")
total_run=$((total_run + 1))
total_failed=$((total_failed + includes_failed))

# record_stage NAME RESULT: the closing counts of build/test-NAME.log, and ctest's exit status
# RESULT, into the summary.
record_stage() {
  local name=$1 result=$2
  # "97% tests passed, 1 tests failed out of 33"
  local counts
  counts=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' \
    "$root/build/test-$name.log" | tail -1)
  local failed=${counts% *} run=${counts#* }
  if [[ -z $counts ]]; then
    failed=1 run=0  # no tests found, or ctest itself failed
  fi
  if ((result != 0)); then
    status=1
    ((failed > 0)) || failed=1
  fi
  total_run=$((total_run + run))
  total_failed=$((total_failed + failed))
  summaries+=("$(printf '%-12s %4d tests, %d failed' "$name" "$run" "$failed")")
}

# run_stage NAME: ctest with the test preset NAME (which runs build/NAME, filtered where the tree
# builds only some tests), its output shown as it comes.
run_stage() {
  local name=$1
  echo "test: ctest in build/$name"
  (cd "$root" && ctest --preset "$name" -j "$jobs") 2>&1 | tee "$root/build/test-$name.log"
  record_stage "$name" "${PIPESTATUS[0]}"
}

run_stage native
run_stage native-asan
run_stage native-tsan
run_stage native32
# The two Wine stages mostly wait on Wine and on X: they run side by side, each in its own
# prefix, the 64-bit stage's output shown after the 32-bit one's.
echo "test: ctest in build/win64, beside build/win32 (its output follows)"
(cd "$root" && ctest --preset win64 -j "$jobs") >"$root/build/test-win64.log" 2>&1 &
win64_stage=$!
run_stage win32
wait "$win64_stage"
win64_result=$?
cat "$root/build/test-win64.log"
record_stage win64 "$win64_result"
run_stage fuzz

echo
echo "test: summary"
echo "  $build_result"
printf '  %s\n' "${summaries[@]}"
echo "total: $((total_run - total_failed)) passed, $total_failed failed"
exit $status
