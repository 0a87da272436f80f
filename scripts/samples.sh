#!/usr/bin/env bash
# Tries the plug-in on the bundled sample pictures: installs what is missing, builds, then runs
# `tavik info` and `tavik convert` on every samples/*.png three times: through the real
# Tavik.spi under 32-bit Wine (build/win32/tavik.exe), through the real Tavik.sph under 64-bit
# Wine (build/win64/tavik.exe) and through the native build (build/native/tavik). The bitmaps
# go to build/samples/{native,win32,win64}/. Exits non-zero when any step failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/wine.sh"
bash "$root/scripts/bootstrap.sh" || exit 1
failures=0
# A target that failed to build elsewhere does not keep the samples from running; it still
# makes this script fail.
if ! bash "$root/scripts/build.sh" native win32 win64; then
  echo "samples: the build failed (see above); trying the samples with what was built"
  failures=1
fi
for program in "$root/build/native/tavik" "$root/build/win32/tavik.exe" "$root/build/win32/Tavik.spi" \
  "$root/build/win64/tavik.exe" "$root/build/win64/Tavik.sph"; do
  [[ -f $program ]] || { echo "samples: $program was not built"; exit 1; }
done

out=$root/build/samples
mkdir -p "$out/native" "$out/win32" "$out/win64"
quiet_wine
# One Wine prefix per architecture, each with one server for all its runs, both stopped on the
# way out.
stop_servers() {
  local arch
  for arch in win32 win64; do
    WINEPREFIX=$out/wineprefix-$arch stop_wine_server
  done
}
trap stop_servers EXIT
for arch in win32 win64; do
  prefix=$out/wineprefix-$arch
  [[ -f $prefix/system.reg ]] || echo "samples: making the Wine prefix $prefix"
  WINEPREFIX=$prefix WINEARCH=$arch ensure_wine_prefix || failures=$((failures + 1))
done

# step LABEL COMMAND...: runs one step, prints its output indented, counts a failure.
step() {
  local label=$1
  shift
  local output
  if output=$("$@" 2>&1 </dev/null); then
    printf '  %-8s %s\n' "$label" "$(tr -d '\r' <<<"$output" | paste -sd ' ')"
  else
    printf '  %-8s FAILED: %s\n' "$label" "$(tr -d '\r' <<<"$output" | paste -sd ' ')"
    failures=$((failures + 1))
  fi
}
# wine_in ARCH PROGRAM ARGS...: runs a Windows program in that architecture's prefix.
wine_in() {
  local arch=$1
  shift
  WINEPREFIX=$out/wineprefix-$arch WINEARCH=$arch wine "$@"
}

for sample in "$root"/samples/*.png; do
  name=$(basename "$sample" .png)
  echo "$name.png"
  step "native" "$root/build/native/tavik" info "$sample"
  step "" "$root/build/native/tavik" convert "$sample" "$out/native/$name.bmp"
  for arch in win32 win64; do
    step "$arch" wine_in "$arch" "$root/build/$arch/tavik.exe" info "$(windows_path "$sample")"
    step "" wine_in "$arch" "$root/build/$arch/tavik.exe" convert "$(windows_path "$sample")" \
      "$(windows_path "$out/$arch/$name.bmp")"
  done
done

echo
echo "Bitmaps through Tavik.spi under 32-bit Wine: $out/win32/*.bmp"
echo "Bitmaps through Tavik.sph under 64-bit Wine: $out/win64/*.bmp"
echo "Bitmaps through the native build:            $out/native/*.bmp"
if ((failures > 0)); then
  echo "samples: $failures failures"
  exit 1
fi
