#!/usr/bin/env bash
# Runs the tavik program over the sample pictures and checks what it prints and writes:
#   tool_test.sh --native TAVIK SAMPLES OUTPUT
#   tool_test.sh --wine WINE_STAGE PREFIX TAVIK_EXE SAMPLES OUTPUT
# Every .bmp written must open in ImageMagick with the picture's size, and its pixels must be
# those ImageMagick reads from the PNG through libpng (16-bit samples cut to their high byte;
# alpha dropped, or kept for the 32-bit bitmaps of Transparency=2). --set must leave the
# registry as it found it, however the command ends; under Wine, whose registry outlasts the
# process, `reg query` reads it. Ends with the line "N passed, N failed".
set -uo pipefail

mode=$1
shift
if [[ $mode == --wine ]]; then
  stage=$1 prefix=$2 tavik=$3
  shift 3
  # tavik.exe takes Windows paths.
  source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/wine.sh"
  settings_key='HKCU\Software\Quenmora\Susie\Plug-in\Tavik'
  run_reg() { "$stage" run "$prefix" reg "$@"; }
  reset_settings() { run_reg delete "$settings_key" /f >/dev/null 2>&1 || true; }
  run_tavik() { "$stage" run "$prefix" "$tavik" "$@"; }
else
  tavik=$1
  shift
  windows_path() { printf '%s' "$1"; }
  reset_settings() { :; }  # the native registry lives only as long as the process
  run_tavik() { "$tavik" "$@"; }
fi
samples=$1 output=$2
rm -rf "$output"
mkdir -p "$output"

reset_settings
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
# check DESCRIPTION COMMAND...: one case.
check() {
  local description=$1
  shift
  if "$@"; then pass; else fail "$description"; fi
}

# Runs tavik; its output (Windows line ends removed) goes to $out, stderr to $err, status to $status.
tavik_run() {
  out=$(run_tavik "$@" 2>"$output/stderr")
  status=$?
  out=${out//$'\r'/}
  err=$(tr -d '\r' <"$output/stderr")
}

# The IHDR fields of a PNG file, from its bytes.
ihdr_byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
ihdr_word() { od -An -tu4 --endian=big -j "$2" -N4 "$1" | tr -d ' '; }
# The DIB bit count of a colour type and bit depth.
dib_bits() {
  case "$1:$2" in
    0:1 | 3:1) echo 1 ;;
    0:2 | 0:4 | 3:2 | 3:4) echo 4 ;;
    0:8 | 0:16 | 3:8 | 4:8 | 4:16) echo 8 ;;
    2:8 | 2:16 | 6:8 | 6:16) echo 24 ;;
    *) echo 0 ;;
  esac
}

# RGB (or with CHANNELS rgba, RGBA) bytes of a picture as ImageMagick reads it, 8 bits per
# sample; a 16-bit PNG's samples are read whole and cut to their high byte, as the plug-in does.
# The colour space is only relabelled, so that a gAMA of 1.0 does not make ImageMagick convert
# the values.
pixels_of() {
  local file=$1 depth=$2 channels=${3:-rgb}
  local -a alpha=(-alpha off)
  [[ $channels == rgba ]] && alpha=()
  if [[ $depth == 16 ]]; then
    convert "$file" -set colorspace sRGB "${alpha[@]}" -depth 16 -endian MSB "$channels:-" |
      perl -0777 -pe '$_ = pack "C*", map { $_ >> 8 } unpack "n*", $_'
  else
    convert "$file" -set colorspace sRGB "${alpha[@]}" -depth 8 "$channels:-"
  fi
}

# same_pixels PNG BMP DEPTH [CHANNELS]
same_pixels() { cmp -s <(pixels_of "$1" "$3" "${4:-rgb}") <(pixels_of "$2" 8 "${4:-rgb}"); }
# The little-endian 32-bit word at byte OFFSET of a file.
le_word() { od -An -tu4 --endian=little -j "$2" -N4 "$1" | tr -d ' '; }

tavik_run plugininfo
check "plugininfo exits 0" test "$status" -eq 0
check "plugininfo prints the four texts" grep -qxF "0: 00IN" <<<"$out"
check "plugininfo names the plug-in" grep -qE '^1: .*Tavik' <<<"$out"
check "plugininfo pattern" grep -qxF '2: *.PNG' <<<"$out"
check "plugininfo format name" grep -qxF "3: PNG FILE" <<<"$out"

for sample in "$samples"/*.png; do
  name=$(basename "$sample" .png)
  width=$(ihdr_word "$sample" 16) height=$(ihdr_word "$sample" 20)
  depth=$(ihdr_byte "$sample" 24) colour=$(ihdr_byte "$sample" 25)
  bits=$(dib_bits "$colour" "$depth")
  picture=$(windows_path "$sample")

  tavik_run supported "$picture"
  check "$name: supported exits 0" test "$status" -eq 0
  check "$name: supported from memory" grep -qxF "memory: $bits" <<<"$out"
  check "$name: supported through a file handle" grep -qxF "file handle: $bits" <<<"$out"

  for form in "" --memory; do
    tavik_run info "$picture" $form
    check "$name: info $form exits 0" test "$status" -eq 0
    check "$name: info $form size and depth" \
      test "$(head -3 <<<"$out")" = "$(printf 'width: %s\nheight: %s\ndepth: %s' "$width" "$height" "$bits")"
  done

  for variant in file memory preview; do
    bmp=$output/$name-$variant.bmp
    case $variant in
      file) tavik_run convert "$picture" "$(windows_path "$bmp")" ;;
      memory) tavik_run convert "$picture" "$(windows_path "$bmp")" --memory ;;
      preview) tavik_run convert "$picture" "$(windows_path "$bmp")" --preview ;;
    esac
    if [[ $status -ne 0 ]]; then
      fail "$name: convert ($variant) exits $status: $err"
      continue
    fi
    check "$name: convert ($variant) reports the bitmap" grep -qF "$width x $height, $bits bits per pixel" <<<"$out"
    check "$name: $variant .bmp opens as a BMP of the picture's size" \
      grep -qxE "BMP3? $width $height" <<<"$(identify -format '%m %w %h' "$bmp" 2>&1)"
    check "$name: $variant .bmp has the picture's pixels" same_pixels "$sample" "$bmp" "$depth"
  done
done

# Settings reach the plug-in before it starts. The information scan is off with GetText 0 and
# reports everything with 0x1F.
tagged=$(windows_path "$samples/tagged.png")
tavik_run --set GetText=0 info "$tagged"
check "GetText=0 reports no offset, density or text" test -z "$(grep -E '^(offset|density|text):' <<<"$out")"
tavik_run --set GetText=0x1F info "$tagged"
check "GetText=0x1F reports the offset" grep -qxF "offset: 100, 50" <<<"$out"
check "GetText=0x1F reports the density" grep -qxF "density: 2835 x 2835" <<<"$out"
check "GetText=0x1F reports the text" grep -qxF "[Title]Tavik sample" <<<"$out"
check "GetText=0x1F reports the compressed text" grep -qxF "Made from PngSuite basn2c08" <<<"$out"
# A fixed quarter-size preview of an interlaced picture.
tavik_run --set PreviewFlag=3 convert "$(windows_path "$samples/ibasn2c08.png")" \
  "$(windows_path "$output/quarter.bmp")" --preview
check "PreviewFlag=3 preview is a quarter of 32 x 32" \
  test "$(identify -format '%w %h' "$output/quarter.bmp" 2>&1)" = "8 8"
reset_settings

# The picture with an alpha channel as 32-bit B, G, R, A, which ImageMagick reads with its alpha.
tavik_run --set Transparency=2 convert "$(windows_path "$samples/basn6a16.png")" "$(windows_path "$output/alpha.bmp")"
check "Transparency=2 gives a 32-bit bitmap of bit fields" \
  grep -qE '^.*alpha.bmp: 32 x 32, 32 bits per pixel, .*, V5 header, BI_BITFIELDS, ' <<<"$out"
check "Transparency=2 .bmp has the picture's pixels and alpha" \
  same_pixels "$samples/basn6a16.png" "$output/alpha.bmp" 16 rgba

# Every sample with a BITMAPV5HEADER: the same pixels as with the 40-byte header.
mkdir -p "$output/v5"
samples_given=()
for sample in "$samples"/*.png; do samples_given+=("$(windows_path "$sample")"); done
tavik_run --set ColorSpace=1 convert --into "$(windows_path "$output/v5")" "${samples_given[@]}"
for sample in "$samples"/*.png; do
  name=$(basename "$sample" .png)
  bmp=$output/v5/$name.bmp
  check "$name: ColorSpace=1 reports a V5 header" grep -qE "^$name: .*, V5 header, BI_RGB, colour space " <<<"$out"
  check "$name: ColorSpace=1 .bmp has a 124-byte header" test "$(le_word "$bmp" 14)" = 124
  check "$name: ColorSpace=1 .bmp has the picture's pixels" same_pixels "$sample" "$bmp" "$(ihdr_byte "$sample" 24)"
done

# An embedded ICC profile travels whole: basn2c08 with an iCCP chunk of a small profile (a white
# point and a text), which libpng accepts too, comes back out of the .bmp by ImageMagick.
python3 - "$samples/basn2c08.png" "$output/profiled.png" "$output/profile.icc" <<'PYTHON'
import struct, sys, zlib
picture, profiled, profile_file = sys.argv[1:]
text = b"text" + bytes(4) + b"Tavik tool test: a white point and this text, nothing more.\0"
size = 176 + len(text)
white = struct.pack(">3I", 0xF6D6, 0x10000, 0xD32D)  # D50
profile = (struct.pack(">I4xI", size, 0x02100000) + b"mntrRGB XYZ " + bytes(12) + b"acsp" + bytes(28)
           + white + bytes(48) + struct.pack(">I4sII4sII", 2, b"wtpt", 156, 20, b"cprt", 176, len(text))
           + b"XYZ " + bytes(4) + white + text)
assert len(profile) == size
open(profile_file, "wb").write(profile)
body = b"iCCP" + b"tool test\0\0" + zlib.compress(profile)
chunk = struct.pack(">I", len(body) - 4) + body + struct.pack(">I", zlib.crc32(body))
png = open(picture, "rb").read()
open(profiled, "wb").write(png[:33] + chunk + png[33:])  # behind the IHDR chunk
PYTHON
profile_size=$(stat -c %s "$output/profile.icc")
tavik_run --set ColorSpace=1 convert "$(windows_path "$output/profiled.png")" "$(windows_path "$output/profiled.bmp")"
check "ColorSpace=1 embeds the picture's profile" \
  grep -qE ", V5 header, BI_RGB, colour space MBED, embedded profile of $profile_size bytes\$" <<<"$out"
check "ColorSpace=1 .bmp with a profile has the picture's pixels" \
  same_pixels "$output/profiled.png" "$output/profiled.bmp" 8
# same_profile BMP ICC: ImageMagick's reading of the profile in BMP is the file ICC.
same_profile() { convert "$1" "$output/from-bmp.icc" && cmp -s "$output/from-bmp.icc" "$2"; }
check "ImageMagick finds the profile in the .bmp" same_profile "$output/profiled.bmp" "$output/profile.icc"

# Failures print the function, the code, its name and meaning, and exit 1.
tavik_run info "$(windows_path "$output/missing.png")"
check "missing file exits 1" test "$status" -eq 1
check "missing file message" grep -qxF "GetPictureInfo: 6 SPI_READ_ERROR (the file could not be opened or read)" <<<"$err"
printf 'not a picture, but long enough to be read as one by the plug-in.....\n' >"$output/text.png"
tavik_run convert "$(windows_path "$output/text.png")" "$(windows_path "$output/text.bmp")" --memory
check "not a PNG exits 1" test "$status" -eq 1
check "not a PNG message" grep -qxF "GetPicture: 2 SPI_NOT_SUPPORTED (not a PNG this plug-in accepts)" <<<"$err"
check "nothing written for a failed convert" test ! -e "$output/text.bmp"
head -c 100 "$samples/basn6a16.png" >"$output/cut.png"
tavik_run convert "$(windows_path "$output/cut.png")" "$(windows_path "$output/cut.bmp")"
check "cut picture message" grep -qxF "GetPicture: 3 SPI_BROKEN_DATA (damaged or truncated data)" <<<"$err"
tavik_run supported "$(windows_path "$output/text.png")"
check "supported on a non-PNG exits 1" test "$status" -eq 1
check "supported on a non-PNG says so" grep -qxF "memory: not supported" <<<"$out"
tavik_run --set NoSuchSetting=1 plugininfo
check "unknown setting is a usage error" test "$status" -eq 2
tavik_run frobnicate
check "unknown command is a usage error" test "$status" -eq 2

# --set for one command, store for good. The native tool's registry ends with its process: there
# is nothing to keep, and nothing to look at afterwards.
if [[ $mode == --wine ]]; then
  # The values of the key as reg lists them, one a line.
  stored_values() { run_reg query "$settings_key" 2>/dev/null | tr -d '\r' | grep '^ ' | sort; }
  reset_settings
  run_reg add "$settings_key" /v GetText /t REG_DWORD /d 5 /f >/dev/null
  run_reg add "$settings_key" /v UseMmx /t REG_SZ /d 'not a number' /f >/dev/null
  before=$(stored_values)
  tavik_run --set GetText=0x1F --set PreviewFlag=3 --set Transparency=2 info "$tagged"
  check "--set is in force for its command" grep -qxF "offset: 100, 50" <<<"$out"
  check "--set leaves the registry as it found it" test "$(stored_values)" = "$before"
  # after_failure DESCRIPTION STATUS ARGUMENTS...: a command that fails after --set stored values.
  after_failure() {
    local description=$1 expected=$2
    shift 2
    tavik_run --set GetText=0 --set ColorSpace=1 "$@"
    check "$description exits $expected" test "$status" -eq "$expected"
    check "--set leaves the registry as it found it after $description" test "$(stored_values)" = "$before"
  }
  after_failure "a failed conversion" 1 convert "$(windows_path "$output/missing.png")" "$(windows_path "$output/missing.bmp")"
  after_failure "a usage error found late" 2 frobnicate
  after_failure "a plug-in that does not load" 1 --plugin 'C:\nowhere\Tavik.spi' plugininfo
  tavik_run --set UseMmx=1 plugininfo
  check "--set refuses to stand in for a value of another type" test "$status" -eq 1
  check "--set leaves a value of another type as it is" test "$(stored_values)" = "$before"

  tavik_run store GetText=0x1F PreviewScale=40
  check "store exits 0" test "$status" -eq 0
  check "store keeps the values" test "$(stored_values | grep -E '^ +(GetText|PreviewScale) ')" = \
    "$(printf '    GetText    REG_DWORD    0x1f\n    PreviewScale    REG_DWORD    0x28')"
  tavik_run info "$tagged"
  check "a stored value is in force for later commands" grep -qxF "offset: 100, 50" <<<"$out"
  reset_settings
else
  tavik_run store GetText=0x1F
  check "the native store refuses" test "$status" -eq 1
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
