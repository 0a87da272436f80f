#!/usr/bin/env bash
# Tries the plug-in on the bundled sample pictures: installs what is missing, builds, then runs
# `tavik info` and `tavik convert` on every samples/*.png twice, through the real Tavik.spi under
# Wine (build/win32/tavik.exe) and through the native build (build/native/tavik). The bitmaps go
# to build/samples/wine/ and build/samples/native/. Exits non-zero when any step failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/bootstrap.sh" || exit 1
failures=0
# A target that failed to build elsewhere does not keep the samples from running; it still
# makes this script fail.
if ! bash "$root/scripts/build.sh" native win32; then
  echo "samples: the build failed (see above); trying the samples with what was built"
  failures=1
fi
for program in "$root/build/native/tavik" "$root/build/win32/tavik.exe" "$root/build/win32/Tavik.spi"; do
  [[ -f $program ]] || { echo "samples: $program was not built"; exit 1; }
done

out=$root/build/samples
mkdir -p "$out/native" "$out/wine"
export WINEPREFIX=$out/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One server for all the runs below, stopped on the way out.
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "samples: making the Wine prefix $WINEPREFIX"
  wineboot -i </dev/null
fi

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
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

for sample in "$root"/samples/*.png; do
  name=$(basename "$sample" .png)
  echo "$name.png"
  step "native" "$root/build/native/tavik" info "$sample"
  step "" "$root/build/native/tavik" convert "$sample" "$out/native/$name.bmp"
  step "wine" wine "$root/build/win32/tavik.exe" info "$(windows_path "$sample")"
  step "" wine "$root/build/win32/tavik.exe" convert "$(windows_path "$sample")" \
    "$(windows_path "$out/wine/$name.bmp")"
done

echo
echo "Bitmaps through Tavik.spi under Wine: $out/wine/*.bmp"
echo "Bitmaps through the native build:     $out/native/*.bmp"
if ((failures > 0)); then
  echo "samples: $failures failures"
  exit 1
fi
