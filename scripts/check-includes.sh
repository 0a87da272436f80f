#!/usr/bin/env bash
# Fails when a file of the core includes a file of a layer above its own. The layers, lowest
# first; a file may include its own layer and any below it, and nothing of the folders that
# are not layers (tools/, tests/, ...):
#   platform/  the operating system (only platform/ includes windows.h)
#   core/      result codes, pixel format, byte reading, memory and zlib hooks
#   colour/    the colour engine: source and target spaces, transforms, their cache and kernels
#              (the only folder that includes lcms2.h)
#   rows/      the row routines and the unfiltering rule
#   interlace/ the Adam7 geometry and the pass sets (over the row worker)
#   png/       signature, chunks, the chunk stream and the information scan
#   decode/    the output bitmap, the decode session and the drivers
#   plugin/    the exports, requests, settings and the dialog bridge
#   dialog/    the settings dialog library, over the plug-in's settings record (a DLL of its own:
#              nothing below includes it)
#   check-includes.sh [ROOT]   (default: the repository this script belongs to)
set -euo pipefail

layers=(platform core colour rows interlace png decode plugin dialog)
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

violations=0
for layer in "${layers[@]}"; do
  while IFS= read -r -d '' file; do
    while IFS=: read -r line directive; do
      target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"$directive")
      [[ $target == */* ]] || continue  # a header the build generates, such as tavik_version.h
      folder=${target%%/*}
      if [[ -z ${rank[$folder]+set} ]]; then
        echo "${file#"$root"/}:$line: includes $target, which belongs to no layer of the core"
        violations=$((violations + 1))
      elif ((rank[$folder] > rank[$layer])); then
        echo "${file#"$root"/}:$line: includes $target, but $folder/ lies above $layer/"
        violations=$((violations + 1))
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$root/$layer" \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# Only the colour engine talks to the colour library, as only platform/ talks to the system.
for layer in "${layers[@]}"; do
  [[ $layer == colour ]] && continue
  while IFS= read -r found; do
    echo "${found#"$root"/}: includes Little CMS, which only colour/ may"
    violations=$((violations + 1))
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<lcms2(_plugin)?\.h>' "$root/$layer" || true)
done

if ((violations > 0)); then
  echo "check-includes: $violations upward includes (the layers, lowest first: ${layers[*]})"
  exit 1
fi
echo "check-includes: every include points down or sideways (${layers[*]})"
