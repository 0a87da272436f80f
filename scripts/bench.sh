#!/usr/bin/env bash
# The benchmark: makes the pictures (scripts/make-bench-pictures.sh), builds the native, the
# native 32-bit and the Windows trees, then times
#   natively (build/native/tavik-bench): Tavik with UseMmx 0 to 3, with the whole-stream path and
#     with the streaming path alone, and its 1/8 preview, libpng, libspng, stb_image, and zlib
#     and libdeflate alone, run by run in turn, with the peak heap of one decode;
#   the same as 32-bit x86 code (build/native32/tavik-bench, 32-bit libpng and peers beside it);
#   under Wine (build/win32/tavik-bench.exe, build/win64/tavik-bench.exe): the real Tavik.spi
#     and Tavik.sph with UseMmx 0 to 3.
# Tables go to build/bench/native.txt, native32.txt, win32.txt and win64.txt (and the terminal),
# one CSV line per picture and decoder to the .csv files of the same names.
#   bench.sh [--runs N] [--native-only] [PICTURE...]   (default: every benchmark picture, 15 runs)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/wine.sh"
out=$root/build/bench
runs=15
wine_too=1
pictures=()
while (($# > 0)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --native-only) wine_too=0; shift ;;
    *) pictures+=("$(realpath "$1")"); shift ;;
  esac
done

bash "$root/scripts/bootstrap.sh" bench
mkdir -p "$out"
if ((${#pictures[@]} == 0)); then
  bash "$root/scripts/make-bench-pictures.sh" "$out/pictures"
  mapfile -t pictures < <(find "$out/pictures" -name '*.png' | sort)
fi
trees=(native native32)
((wine_too)) && trees+=(win32 win64)
bash "$root/scripts/build.sh" "${trees[@]}" >/dev/null

echo "bench: native, $runs runs per decoder"
"$root/build/native/tavik-bench" --runs "$runs" --csv "$out/native.csv" "${pictures[@]}" | tee "$out/native.txt"
echo "bench: native 32-bit, $runs runs per decoder"
"$root/build/native32/tavik-bench" --runs "$runs" --csv "$out/native32.csv" "${pictures[@]}" | tee "$out/native32.txt"
((wine_too)) || exit 0

# The real DLLs under Wine, Tavik.spi in a 32-bit prefix and Tavik.sph in a 64-bit one of the
# benchmark's own: one copy per UseMmx value (the plug-in reads its settings when loaded).
quiet_wine
status=0
for arch in win32 win64; do
  arguments=(--runs "$runs" --csv "$(windows_path "$out/$arch.csv")")
  for mmx in 0 1 2 3; do add_plugin_form "$root/build/$arch" "$out/wine-plugins-$arch" "$mmx" "mmx$mmx"; done
  # The transparency forms with the SIMD routines: 32-bit BGRA (2) and over the background (1).
  for form in 1:2 3:2 1:1 3:1; do
    add_plugin_form "$root/build/$arch" "$out/wine-plugins-$arch" "$form" "mmx${form%%:*}-transparency${form##*:}"
  done
  for picture in "${pictures[@]}"; do arguments+=("$(windows_path "$picture")"); done
  echo "bench: $(plugin_file "$arch") under Wine ($arch), $runs runs per form"
  export WINEPREFIX=$out/wineprefix-$arch WINEARCH=$arch
  ensure_wine_prefix
  wine "$root/build/$arch/tavik-bench.exe" "${arguments[@]}" | tr -d '\r' | tee "$out/$arch.txt" || status=$?
  stop_wine_server
done
exit $status
