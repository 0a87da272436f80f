#!/usr/bin/env bash
# Makes the seed corpus: small pictures of every format from the shared corpus, each with a few
# settings tails (the last four bytes of a fuzz input choose the settings).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=${TAVIK_SHARED:-$here/../../shared}/corpus/pngsuite
mkdir -p "$here/corpus"
tails=('\x00\x40\x1f\x00' '\x97\x00\x02\x00' '\x2d\x10\x11\x00' '\x5e\xff\x0c\x00')
i=0
for picture in "$corpus"/basn*.png "$corpus"/ibasn*.png "$corpus"/interlaced/ibasn*.png; do
  tail=${tails[$((i % ${#tails[@]}))]}
  { cat "$picture"; printf "$tail"; } > "$here/corpus/$(basename "$picture" .png)-$i"
  i=$((i + 1))
done
echo "$i seeds in $here/corpus"
