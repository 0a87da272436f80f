#!/usr/bin/env bash
# The native build and the real Tavik.spi under Wine must give the same bytes: every corpus
# picture and every generated fixture is decoded by both with each routine family, from memory
# and from a file, as a picture and as previews, on one thread and on four, and described with
# each GetText value, and with TextForm values in the ANSI code page 1252 (Wine under a Western
# locale; the native build's stand-in for the ANSI code page set to glibc's CP1252).
#   parity.sh NATIVE_TAVIK WRITE_FIXTURES WINE_STAGE PREFIX TAVIK_EXE CORPUS OUTPUT
# Ends with the line "N passed, N failed".
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib/wine.sh"
native=$1 write_fixtures=$2 stage=$3 prefix=$4 tavik_exe=$5 corpus=$6 output=$7
for tool in "$native" "$write_fixtures"; do
  if [[ ! -x $tool ]]; then
    echo "parity: $tool is missing: build the native tree first (scripts/build.sh)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

rm -rf "$output"
mkdir -p "$output"
"$write_fixtures" "$output/fixtures" || exit 1

mapfile -t decode_files < <(find "$corpus/pngsuite" "$corpus/testpngs" "$output/fixtures/decode" -name '*.png' | sort)
# The conversions: the colour fixtures and PngSuite, whose pictures carry gAMA, cHRM, sRGB and iCCP.
mapfile -t colour_files < <(find "$output/fixtures/colour" "$corpus/pngsuite" -name '*.png' | sort)
mapfile -t info_files < <(find "$output/fixtures/info" "$corpus/pngsuite" "$corpus/testpngs" -name '*.png' | sort)

windows_paths() { local f; for f in "$@"; do windows_path "$f"; printf '\n'; done; }
mapfile -t decode_files_win < <(windows_paths "${decode_files[@]}")
mapfile -t colour_files_win < <(windows_paths "${colour_files[@]}")
mapfile -t info_files_win < <(windows_paths "${info_files[@]}")

# Wine takes its ANSI code page from the locale: 1252 under C.UTF-8, as the native stand-in.
export LC_ALL=C.UTF-8 TAVIK_ANSI_CODE_PAGE=CP1252

passed=0 failed=0
# expect_same LEFT RIGHT DIFF WHAT: two output folders that must hold the same files and printed
# lines; the differences go to DIFF.
expect_same() {
  if "$here/same_output.py" "$1" "$2" >"$3" 2>&1; then
    passed=$((passed + 1))
  else
    echo "FAIL: $4:"
    head -20 "$3"
    failed=$((failed + 1))
  fi
}
# compare NAME: the native and Wine outputs of one combination.
compare() {
  expect_same "$output/native/$1" "$output/wine/$1" "$output/$1.diff" \
    "$1 differs between the native build and Tavik.spi under Wine"
}
# same_natively NAME OTHER: two combinations that must give the same bytes, by the native tool.
same_natively() { expect_same "$output/native/$1" "$output/native/$2" "$output/$1-as-$2.diff" "$1 differs from $2"; }

# settings CRC MMX FLAG SCALE TEXT [INFLATE [TRANSPARENCY [COLORSPACE [BACKGROUND [THREADS [TEXTFORM [CONVERT]]]]]]]:
# --set options for every stored value, the inflate path (0 the whole-stream path first, the
# default; 1 the streaming path alone) and the threads (0 the default; 0x104 every picture
# however small on four threads), so that no value of an earlier run lingers in Wine's
# registry. One word list, split where it is used.
settings() {
  printf -- '--set CrcCheck=%s --set UseMmx=%s --set PreviewFlag=%s --set PreviewScale=%s --set GetText=%s --set InflatePath=%s' \
    "$1" "$2" "$3" "$4" "$5" "${6:-0}"
  printf -- ' --set Transparency=%s --set ColorSpace=%s --set Background=%s --set Threads=%s --set TextForm=%s' \
    "${7:-0}" "${8:-0}" "${9:-0xFFFFFF}" "${10:-0}" "${11:-0}"
  printf -- ' --set ColorConvert=%s' "${12:-0}"
}

# Windows takes a command line of at most 32767 characters, which a few hundred pictures' paths
# pass in a checkout a little deeper than most: tavik.exe takes the pictures in batches of this
# many, its lines following one another as those of one run over them all.
wine_batch=64

# wine_over_pictures RUN OUT PICTURES: tavik.exe with wine_args and then the Windows paths of
# the array named PICTURES, by wine_stage.sh RUN (run or run-on-screen), printing into OUT.
wine_over_pictures() {
  local run=$1 out=$2 start
  local -n pictures_win=$3
  : >"$out"
  for ((start = 0; start < ${#pictures_win[@]}; start += wine_batch)); do
    "$stage" "$run" "$prefix" "$tavik_exe" "${wine_args[@]}" "${pictures_win[@]:start:wine_batch}" >>"$out" 2>&1
  done
}

# run_both NAME FILE PICTURES: the native tool with native_args and tavik.exe with wine_args and
# the pictures of the array named PICTURES (Windows paths), each printing into FILE of its own
# folder for NAME; then the two folders are compared.
run_both() {
  local name=$1 file=$2
  "$native" "${native_args[@]}" >"$output/native/$name/$file" 2>&1
  wine_over_pictures run "$output/wine/$name/$file" "$3"
  compare "$name"
}

# decode NAME SETTINGS OPTIONS...: every picture of the set `pictures` names (decode, the
# default, or colour) converted both ways.
pictures=decode
decode() {
  local name=$1
  local -a set=($2)
  local -n files=${pictures}_files
  shift 2
  mkdir -p "$output/native/$name" "$output/wine/$name"
  native_args=("${set[@]}" convert --into "$output/native/$name" "$@" "${files[@]}")
  wine_args=("${set[@]}" convert --into "$(windows_path "$output/wine/$name")" "$@")
  run_both "$name" results.txt "${pictures}_files_win"
}

# describe NAME SETTINGS OPTIONS...: the information of every picture both ways.
describe() {
  local name=$1
  local -a set=($2)
  shift 2
  mkdir -p "$output/native/$name" "$output/wine/$name"
  native_args=("${set[@]}" info "$@" "${info_files[@]}")
  wine_args=("${set[@]}" info "$@")
  run_both "$name" info.txt info_files_win
}

for mmx in 0 1 2 3; do
  for inflate in 0 1; do
    decode "picture-memory-mmx$mmx-inflate$inflate" "$(settings 1 "$mmx" 0 256 2 "$inflate")" --memory
    decode "picture-file-mmx$mmx-inflate$inflate" "$(settings 1 "$mmx" 0 256 2 "$inflate")"
  done
  decode "preview-auto-memory-mmx$mmx" "$(settings 1 "$mmx" 0 256 2)" --memory --preview
  for flag in 2 3 6; do
    decode "preview-flag$flag-file-mmx$mmx" "$(settings 3 "$mmx" "$flag" 256 2)" --preview
  done
done
decode "preview-scale40-memory-nocrc" "$(settings 0 0 0 40 2)" --memory --preview

# The transparency forms and the colour-space header: 32-bit BGRA in V5 headers with the
# pictures' colour spaces, and pixels over a background whose channels differ.
for mmx in 0 1 2 3; do
  for inflate in 0 1; do
    decode "bgra-colourspace-memory-mmx$mmx-inflate$inflate" "$(settings 1 "$mmx" 0 256 2 "$inflate" 2 1)" --memory
    decode "over-file-mmx$mmx-inflate$inflate" "$(settings 1 "$mmx" 0 256 2 "$inflate" 1 0 0x336699)"
  done
  decode "bgra-preview-flag3-file-mmx$mmx" "$(settings 3 "$mmx" 3 256 2 0 2 0)" --preview
  decode "over-colourspace-preview-auto-memory-mmx$mmx" "$(settings 1 "$mmx" 0 256 2 0 1 1 0x00FF00)" --memory --preview
done

# Every picture however small on four threads, with every routine family, both inflate paths
# and both output forms: the bytes of the one-thread decodes above, natively and under Wine.
for mmx in 0 1 2 3; do
  for inflate in 0 1; do
    decode "threads-memory-mmx$mmx-inflate$inflate" "$(settings 1 "$mmx" 0 256 2 "$inflate" 0 0 0xFFFFFF 0x104)" --memory
    same_natively "threads-memory-mmx$mmx-inflate$inflate" "picture-memory-mmx$mmx-inflate$inflate"
    decode "threads-bgra-colourspace-memory-mmx$mmx-inflate$inflate" \
      "$(settings 1 "$mmx" 0 256 2 "$inflate" 2 1 0xFFFFFF 0x104)" --memory
    same_natively "threads-bgra-colourspace-memory-mmx$mmx-inflate$inflate" "bgra-colourspace-memory-mmx$mmx-inflate$inflate"
  done
done

# Colours converted to sRGB (ColorConvert 1) with the V5 header naming them, by every routine
# family, both inflate paths, memory and file, previews, both transparency forms, on four
# threads (the one thread's bytes); and ColorConvert 2, the display's profile: none without a
# screen (sRGB stands in), then ours in the place of the file Wine reports (on a screen of its
# own), the native build told of the same file.
pictures=colour
for mmx in 0 1 2 3; do
  for inflate in 0 1; do
    decode "convert-memory-mmx$mmx-inflate$inflate" "$(settings 1 "$mmx" 0 256 2 "$inflate" 0 1 0xFFFFFF 0 0 1)" --memory
    decode "convert-threads-memory-mmx$mmx-inflate$inflate" \
      "$(settings 1 "$mmx" 0 256 2 "$inflate" 0 1 0xFFFFFF 0x104 0 1)" --memory
    same_natively "convert-threads-memory-mmx$mmx-inflate$inflate" "convert-memory-mmx$mmx-inflate$inflate"
  done
  decode "convert-bgra-file-mmx$mmx" "$(settings 1 "$mmx" 0 256 2 0 2 1 0xFFFFFF 0 0 1)"
  decode "convert-over-preview-flag3-memory-mmx$mmx" "$(settings 3 "$mmx" 3 256 2 0 1 0 0x336699 0 0 1)" --memory --preview
done
decode "convert-no-display-memory" "$(settings 1 0 0 256 2 0 0 1 0xFFFFFF 0 0 2)" --memory
same_natively "convert-no-display-memory" "convert-memory-mmx0-inflate0"
# Wine reports its profile as "sRGB Color Space Profile.icm", and finds it whatever the case of
# the file's name: a new prefix has it in lower case, as wine.inf writes it.
wine_colour_folder="$prefix/drive_c/windows/system32/spool/drivers/color"
wine_display_file=$(find "$wine_colour_folder" -maxdepth 1 -iname 'sRGB Color Space Profile.icm' -print -quit 2>/dev/null)
if [[ -n $wine_display_file ]]; then
  cp "$wine_display_file" "$output/wine-display.icm"
  cp "$output/fixtures/colour/display.icc" "$wine_display_file"
  name=convert-display-memory
  mkdir -p "$output/native/$name" "$output/wine/$name"
  display_set=($(settings 1 1 0 256 2 0 0 1 0xFFFFFF 0 0 2))
  TAVIK_DISPLAY_PROFILE="$output/fixtures/colour/display.icc" "$native" "${display_set[@]}" convert \
    --into "$output/native/$name" --memory "${colour_files[@]}" >"$output/native/$name/results.txt" 2>&1
  wine_args=("${display_set[@]}" convert --into "$(windows_path "$output/wine/$name")" --memory)
  wine_over_pictures run-on-screen "$output/wine/$name/results.txt" colour_files_win
  cp "$output/wine-display.icm" "$wine_display_file"
  # Had Tavik.spi not read ours, its pixels would be sRGB's and its headers would embed no profile.
  compare "$name"
else
  echo "FAIL: Wine's display profile is not in $wine_colour_folder"
  failed=$((failed + 1))
fi
pictures=decode

for text in 0 1 2 4 8 16 31; do
  describe "info-gettext$text-memory" "$(settings 1 0 0 256 "$text")" --memory
  describe "info-gettext$text-file" "$(settings 1 0 0 256 "$text")"
done
# iTXt, the text after the image data, and every encoding of the block (3 is taken as 0).
for form in 1 2 3 4 6 8 9 11 13 15; do
  describe "info-textform$form-memory" "$(settings 1 0 0 256 1 0 0 0 0xFFFFFF 0 "$form")" --memory
  describe "info-textform$form-file" "$(settings 1 0 0 256 6 0 0 0 0xFFFFFF 0 "$form")"
done
for transparency in 1 2; do
  describe "info-transparency$transparency-memory" "$(settings 1 0 0 256 2 0 "$transparency")" --memory
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
