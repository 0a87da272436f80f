#!/usr/bin/env bash
# Makes docs/hdr-contact-sheet.png: the HDR fixtures as Tavik decodes them, unconverted
# (ColorConvert 0: the samples' high bytes, as every viewer of the interface showed them) beside
# converted to sRGB (ColorConvert 1: BT.2390's tone mapping). The fixtures are made here from the
# benchmark photograph (Debian's lomiri-wallpapers-16.04), graded as an HDR master would be:
# diffuse white at 203 cd/m², its highlights stretched up to 4000 cd/m² (PQ, with cLLI) or to
# the 1000 cd/m² display HLG assumes, in BT.2020's primaries, 16 bits a sample; under each a
# strip of grey from 0 to 10000 cd/m² (PQ) or to the HLG signal's top, and patches of BT.2020's
# red, green and blue at 100 and 1000 cd/m². Needs the native tree (build/native/tavik) and
# ImageMagick.
#   scripts/hdr-contact-sheet.sh [OUTPUT.png]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/docs/hdr-contact-sheet.png}
tavik=$root/build/native/tavik
photo=/usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg
[[ -x $tavik ]] || { echo "hdr-contact-sheet: build the native tree first (scripts/build.sh native)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-hdr.XXXXXX")
trap 'rm -rf "$work"' EXIT

convert "$photo" -resize '360x240!' -depth 8 "$work/photo.ppm"
python3 - "$work" <<'EOF'
import math, struct, sys, zlib
work = sys.argv[1]

def read_ppm(path):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        end = at
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[at:end]); at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

def write_png(path, width, height, rows, cicp, clli=None):
    ihdr = struct.pack('>IIBBBBB', width, height, 16, 2, 0, 0, 0)
    extra = chunk(b'cICP', bytes(cicp))
    if clli: extra += chunk(b'cLLI', struct.pack('>II', clli * 10000, clli * 2500))
    raw = b''.join(b'\0' + struct.pack('>%dH' % len(r), *r) for r in rows)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b'')
    open(path, 'wb').write(png)

def srgb_to_linear(v):
    v /= 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4

TO_2020 = ((0.6274, 0.3293, 0.0433), (0.0691, 0.9195, 0.0114), (0.0164, 0.0880, 0.8956))
LUMA = (0.2627, 0.6780, 0.0593)

def pq(nits):
    m1, m2, c1, c2, c3 = 2610 / 16384, 2523 / 4096 * 128, 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    y = (max(nits, 0) / 10000) ** m1
    return ((c1 + c2 * y) / (1 + c3 * y)) ** m2

def hlg(display):  # display light (cd/m², BT.2020) on the 1000 cd/m² display HLG assumes
    yd = sum(w * c for w, c in zip(LUMA, display)) / 1000
    if yd <= 0: return (0, 0, 0)
    ys = yd ** (1 / 1.2)
    a, b = 0.17883277, 1 - 4 * 0.17883277
    c = 0.5 - a * math.log(4 * a)
    out = []
    for d in display:
        e = min(max(d / 1000 / ys ** 0.2, 0), 1)
        out.append(math.sqrt(3 * e) if e <= 1 / 12 else a * math.log(12 * e - b) + c)
    return tuple(out)

def graded(rgb, peak):
    """An sRGB pixel as an HDR master's light: diffuse white 203 cd/m², highlights to `peak`."""
    linear = [srgb_to_linear(v) for v in rgb]
    wide = [sum(m * c for m, c in zip(row, linear)) for row in TO_2020]
    y = sum(w * c for w, c in zip(LUMA, wide))
    stretch = 1 + (max(y - 0.5, 0) / 0.5) ** 2 * (peak / 203 - 1)
    return [203 * c * stretch for c in wide]

width, height, pixels = read_ppm(work + '/photo.ppm')
strip = 48
for name, peak, encode, cicp, clli in (('pq', 4000, lambda light: [pq(c) for c in light], (9, 16, 0, 1), 4000),
                                        ('hlg', 1000, hlg, (9, 18, 0, 1), None)):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            at = 3 * (y * width + x)
            row += [round(v * 65535) for v in encode(graded(pixels[at:at + 3], peak))]
        rows.append(row)
    top = 10000 if name == 'pq' else 1000
    for y in range(strip):
        row = []
        for x in range(width):
            if y < strip // 2:  # grey from black to the top, evenly in the signal
                nits = top * (x / (width - 1)) ** 2.4
                light = [nits, nits, nits]
            else:  # BT.2020 red, green, blue channels at 100 and 1000 cd/m²
                patch = x * 6 // width
                light = [0.0, 0.0, 0.0]
                light[patch // 2] = 100 if patch % 2 == 0 else 1000
            row += [round(v * 65535) for v in encode(light)]
        rows.append(row)
    write_png('%s/%s.png' % (work, name), width, height + strip, rows, cicp, clli)
EOF

for name in pq hlg; do
  "$tavik" --set ColorConvert=0 convert "$work/$name.png" "$work/$name-0.bmp" >/dev/null
  "$tavik" --set ColorConvert=1 convert "$work/$name.png" "$work/$name-1.bmp" >/dev/null
done
montage -font DejaVu-Sans -pointsize 13 -background white -geometry +6+6 -tile 2x \
  -label 'PQ, cLLI 4000: the samples as they are' "$work/pq-0.bmp" \
  -label 'PQ converted to sRGB (ColorConvert 1)' "$work/pq-1.bmp" \
  -label 'HLG: the samples as they are' "$work/hlg-0.bmp" \
  -label 'HLG converted to sRGB (ColorConvert 1)' "$work/hlg-1.bmp" \
  -strip "$out"
echo "hdr-contact-sheet: $out"
