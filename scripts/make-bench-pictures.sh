#!/usr/bin/env bash
# Makes the benchmark pictures with ImageMagick from a real photograph and from artwork that
# Debian packages ship: lomiri-wallpapers-16.04 (photographs) and desktop-base (artwork).
#   make-bench-pictures.sh [FOLDER]           (default: build/bench/pictures)
#   make-bench-pictures.sh --large [FOLDER]   (default: build/bench/large)
# --large makes the large pictures instead: the photograph as an 8000 x 6000 RGB 8 picture (a
# 48-megapixel camera's size, 144 MB of rows) and as a 10000 x 9000 one (270 MB), and the tests'
# pattern picture of 40000 x 35800 pixels, whose bitmap passes 4 GiB (written by
# build/native/tavik-bench --write-pattern, which must be built).
# Every format Tavik decodes differently: RGB 8, RGBA 8, RGB 16, RGBA 16, grey 8, grey 16,
# palette 8 and 1-bit, each also interlaced (Adam7), filtered as ImageMagick chooses (for the
# truecolour and grey photographs mostly Paeth and Average, where unfiltering costs most); one
# flat graphic and one picture of noise. The
# pictures are large, so they are made, not kept in the repository. Safe to run again: existing
# pictures are kept.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
large=0
if [[ ${1:-} == --large ]]; then
  large=1
  shift
fi
out=${1:-$root/build/bench/$( ((large)) && echo large || echo pictures)}
photo=/usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg
artwork=/usr/share/desktop-base/homeworld-theme/grub/grub-16x9.png
# The photograph is brought to 2400 x 1600 (3.8 million pixels): large enough that per-call
# costs vanish, small enough for many runs. Resizing in ImageMagick's 16-bit build gives the
# 16-bit pictures real low bytes.
size=2400x1600

for file in "$photo" "$artwork"; do
  if [[ ! -f $file ]]; then
    echo "make-bench-pictures: $file is missing: apt-get install lomiri-wallpapers-16.04 desktop-base" >&2
    exit 1
  fi
done
command -v convert >/dev/null || { echo "make-bench-pictures: ImageMagick is missing" >&2; exit 1; }
mkdir -p "$out"

if ((large)); then
  for size in 8000x6000 10000x9000; do
    picture=$out/photo-$size-rgb8.png
    # ImageMagick's own limits stop at pictures this large unless lifted.
    [[ -f $picture ]] || convert -limit memory 4GiB -limit area 1GP "$photo" -resize "$size!" -strip PNG24:"$picture"
  done
  pattern=$out/pattern-40000x35800-rgb8.png
  [[ -f $pattern ]] || "$root/build/native/tavik-bench" --write-pattern "$pattern" 40000 35800
  echo "make-bench-pictures: large pictures in $out"
  exit 0
fi

# make NAME CONVERT-ARGUMENTS... OUTPUT-PREFIX: the picture, and NAME-adam7 interlaced.
make() {
  local name=$1
  shift
  local prefix=${*: -1}
  local arguments=("${@:1:$#-1}")
  [[ -f $out/$name.png ]] || convert "${arguments[@]}" -strip "$prefix$out/$name.png"
  [[ -f $out/$name-adam7.png ]] || convert "${arguments[@]}" -strip -interlace PNG "$prefix$out/$name-adam7.png"
}

resized=("$photo" -resize "$size!")
# An alpha channel that varies as a photo's cut-out would: the blurred brightness.
with_alpha=("${resized[@]}" \( +clone -colorspace Gray -blur 0x6 \) -compose CopyOpacity -composite)

make photo-rgb8 "${resized[@]}" PNG24:
make photo-rgba8 "${with_alpha[@]}" PNG32:
make photo-rgb16 "${resized[@]}" -depth 16 PNG48:
make photo-rgba16 "${with_alpha[@]}" -depth 16 PNG64:
make photo-grey8 "${resized[@]}" -colorspace Gray -depth 8 -define png:color-type=0 PNG:
make photo-grey16 "${resized[@]}" -colorspace Gray -depth 16 -define png:color-type=0 PNG:
make photo-palette8 "${resized[@]}" -colors 256 PNG8:
make photo-1bit "${resized[@]}" -colorspace Gray -monochrome -define png:bit-depth=1 -define png:color-type=0 PNG:
[[ -f $out/artwork-rgb8.png ]] || convert "$artwork" -strip PNG24:"$out/artwork-rgb8.png"
[[ -f $out/noise-rgb8.png ]] || convert -size 1600x1200 xc: -seed 1 +noise Random -strip PNG24:"$out/noise-rgb8.png"
echo "make-bench-pictures: pictures in $out"
