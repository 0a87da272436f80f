# What the fuzzing scripts share (fuzz/make-seeds.sh, scripts/fuzz.sh, scripts/fuzz-coverage.sh).
# Sourced; it defines functions and changes nothing by itself.

# read_fuzz_targets ROOT: sets the array fuzz_targets to the fuzz targets of the tree at ROOT, as
# fuzz/targets.txt lists them (the lines that are a name alone, the rule fuzz/CMakeLists.txt
# reads it by); fails when it names none.
read_fuzz_targets() {
  mapfile -t fuzz_targets < <(grep -E '^[a-z0-9_]+$' "$1/fuzz/targets.txt")
  if ((${#fuzz_targets[@]} == 0)); then
    echo "no fuzz targets listed in $1/fuzz/targets.txt" >&2
    return 1
  fi
}
