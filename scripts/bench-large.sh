#!/usr/bin/env bash
# The benchmark of large pictures: makes them (scripts/make-bench-pictures.sh --large: the
# photograph at 8000 x 6000 and 10000 x 9000 RGB 8, and the pattern picture whose bitmap passes
# 4 GiB), builds the native, native 32-bit and Windows trees, then times
#   natively (build/native/tavik-bench --threads): Tavik on one thread and with Threads 2, 4 and
#     8, on the whole-stream path and on the streaming path alone, libpng, libspng, stb_image,
#     and zlib and libdeflate alone, with the peak heap of one decode;
#   as 32-bit x86 code (build/native32/tavik-bench --threads), the photographs;
#   under Wine: Tavik.spi (the photographs) and Tavik.sph (all three) with Threads 1, 2, 4 and 8,
#     with the peak of the process's private memory during one decode;
# and for every Tavik form the abort latency: the time from the host's answer "stop" at the
# halfway report to the return of GetPicture. The pattern picture is decoded once a form, and
# only where the machine has the memory for its bitmap and libpng's beside it.
# Tables go to build/bench/large-native.txt, large-native32.txt, large-win32.txt and
# large-win64.txt (and the terminal), CSV lines to the .csv files of the same names.
#   bench-large.sh [--runs N] [--native-only]   (default: 5 runs)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/wine.sh"
out=$root/build/bench
runs=5
wine_too=1
while (($# > 0)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --native-only) wine_too=0; shift ;;
    *) echo "usage: bench-large.sh [--runs N] [--native-only]" >&2; exit 2 ;;
  esac
done

bash "$root/scripts/bootstrap.sh" bench
trees=(native native32)
((wine_too)) && trees+=(win32 win64)
bash "$root/scripts/build.sh" "${trees[@]}" >/dev/null
bash "$root/scripts/make-bench-pictures.sh" --large "$out/large"
photos=("$out/large/photo-8000x6000-rgb8.png" "$out/large/photo-10000x9000-rgb8.png")
pattern=$out/large/pattern-40000x35800-rgb8.png

# The pattern's bitmap is 4.3 GB; a peer's output beside it, another 4.3 GB.
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if ((available_kb > 10 * 1024 * 1024)); then
  with_pattern=1
else
  with_pattern=0
  echo "bench-large: $((available_kb / 1024)) MiB available; the pattern picture needs 10 GiB and is left out"
fi

# bench_native TREE NAME: the photographs, then the pattern (64-bit only) once.
bench_native() {
  local tree=$1 name=$2
  echo "bench-large: $name, $runs runs per decoder"
  "$root/build/$tree/tavik-bench" --threads --runs "$runs" --csv "$out/large-$name.csv" "${photos[@]}" |
    tee "$out/large-$name.txt"
  if [[ $tree == native ]] && ((with_pattern)); then
    "$root/build/$tree/tavik-bench" --threads --runs 1 --csv "$out/large-$name-pattern.csv" "$pattern" |
      tee -a "$out/large-$name.txt"
  fi
}
bench_native native native
bench_native native32 native32
((wine_too)) || exit 0

# The real DLLs under Wine, a copy for each Threads value (the plug-in reads its settings when
# it is loaded), UseMmx 1.
quiet_wine
status=0
for arch in win32 win64; do
  arguments=()
  for threads in 1 2 4 8; do
    add_plugin_form "$root/build/$arch" "$out/wine-plugins-$arch" "1:0:$threads" "threads$threads"
  done
  export WINEPREFIX=$out/wineprefix-$arch WINEARCH=$arch
  ensure_wine_prefix
  echo "bench-large: $(plugin_file "$arch") under Wine ($arch), $runs runs per form"
  photo_paths=()
  for photo in "${photos[@]}"; do photo_paths+=("$(windows_path "$photo")"); done
  wine "$root/build/$arch/tavik-bench.exe" --runs "$runs" --csv "$(windows_path "$out/large-$arch.csv")" \
    "${arguments[@]}" "${photo_paths[@]}" | tr -d '\r' | tee "$out/large-$arch.txt" || status=$?
  if [[ $arch == win64 ]] && ((with_pattern)); then
    wine "$root/build/$arch/tavik-bench.exe" --runs 1 --csv "$(windows_path "$out/large-$arch-pattern.csv")" \
      "${arguments[@]}" "$(windows_path "$pattern")" | tr -d '\r' | tee -a "$out/large-$arch.txt" || status=$?
  fi
  stop_wine_server
done
exit $status
