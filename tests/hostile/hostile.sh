#!/usr/bin/env bash
# Hostile input through every entry point: the damaged pictures of testpngs/crashers and the
# fuzz regressions, each given to IsSupported, GetPictureInfo, GetPicture and GetPreview as a
# memory image, as a file name and as a file name with an offset (the PNG embedded after
# leading bytes), with several settings.
#   hostile.sh native TAVIK TABLE CRASHERS REGRESSIONS OUTPUT
#   hostile.sh wine NATIVE_TAVIK WINE_STAGE PREFIX TAVIK_EXE TABLE CRASHERS REGRESSIONS OUTPUT
# TABLE (expected.txt) holds the expected result of every crasher; the last tool named (the
# native tool, or tavik.exe with the Tavik.spi beside it under Wine) is checked against it.
# Under Wine the native tool runs the same commands too, and both must print and write the
# same: that is what a fuzz regression (REGRESSIONS/TARGET/*: the PNG bytes followed by four
# bytes of fuzzer settings, which are cut off) is held to. Every run of a tool is bounded in time; a
# run that does not end, or that ends other than with status 0 or 1, fails.
# Ends with the line "N passed, N failed".
set -uo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib/wine.sh"
mode=$1
shift
case $mode in
  native)
    native=$1
    tools=(native)
    shift
    ;;
  wine)
    native=$1 stage=$2 prefix=$3 tavik_exe=$4
    tools=(native wine)
    shift 4
    ;;
  *)
    echo "hostile: unknown mode $mode"
    echo "0 passed, 1 failed"
    exit 1
    ;;
esac
table=$1 crashers=$2 regressions=$3 output=$4
checked=${tools[-1]}

if [[ ! -x $native ]]; then
  echo "hostile: $native is missing: build the native tree first (scripts/build.sh)"
  echo "0 passed, 1 failed"
  exit 1
fi

# A bound for one tool run over all the pictures, which takes a second or two: not a measure
# of speed, only what tells a hang from a slow machine.
run_limit=120
# The leading bytes before an embedded picture: zeros, which no PNG signature matches, so a
# plug-in that read from the start of the file would refuse every picture.
embed_offset=4099
calls=(supported info picture preview)
kinds=(memory file offset)
defaults=(CrcCheck=1 UseMmx=0 PreviewFlag=0 PreviewScale=256 GetText=2 InflatePath=0 Transparency=0 ColorSpace=0
  Background=0xFFFFFF Threads=0)
# What every picture runs with besides the table's settings, for the regressions above all
# ("CALL...:SETTING"): no CRC checks with the paired and MMX routines and every information
# bit, and a reduced preview.
extra_runs=("info picture preview:CrcCheck=0+UseMmx=3+GetText=31" "preview:PreviewFlag=3")
# The streaming inflate path alone, and every picture however small on four threads (Threads
# bit 8, a diagnostic) on both paths: their answers and bitmaps must be those of the default (the
# whole-stream path first, one thread for these small pictures) for every picture.
streaming_only=InflatePath=1
alike_runs=("$streaming_only" "Threads=0x104" "Threads=0x104+$streaming_only")
for preset in "${alike_runs[@]}"; do extra_runs+=("picture preview:$preset"); done
# The transparency forms and the colour-space header, which read the chunks before the image data
# (tRNS, iCCP and the rest) before the bitmap is chosen.
extra_runs+=("info picture preview:Transparency=2+ColorSpace=1" "picture preview:Transparency=1+Background=0x336699+$streaming_only")

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

rm -rf "$output"
mkdir -p "$output/pictures/plain" "$output/pictures/offset"

# ---- The pictures
# plain/NAME.png as the plug-in sees it; offset/NAME.png the same after the leading bytes.
add_picture() {
  local name=$1
  { head -c "$embed_offset" /dev/zero; cat "$output/pictures/plain/$name.png"; } \
    >"$output/pictures/offset/$name.png"
  pictures+=("$name")
}
pictures=() crasher_names=()
for file in "$crashers"/*.png; do
  [[ -f $file ]] || continue
  name=$(basename "$file" .png)
  cp "$file" "$output/pictures/plain/$name.png"
  add_picture "$name"
  crasher_names+=("$name")
done
# A regression is named after its target and file; the tool takes a picture's name up to its
# last dot.
for file in "$regressions"/*/*; do
  [[ -f $file ]] || continue
  base=$(basename "$file")
  name="$(basename "$(dirname "$file")")-${base//./_}"
  head -c -4 "$file" >"$output/pictures/plain/$name.png"
  add_picture "$name"
done
if ((${#crasher_names[@]} < 2)); then
  echo "hostile: no crashers in $crashers"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "hostile: ${#crasher_names[@]} crashers, $((${#pictures[@]} - ${#crasher_names[@]})) fuzz regressions"

# ---- The table
# expected[CALL|KIND|SETTING|NAME] = CODE, one entry per case.
declare -A expected=()
# expand_kinds WORD: the comma-separated kinds, "all" for every kind.
expand_kinds() { if [[ $1 == all ]]; then printf '%s\n' "${kinds[@]}"; else tr ',' '\n' <<<"$1"; fi; }
# expand_setting SETTING: "-", or NAME=V1|V2... as one NAME=V line per value.
expand_setting() {
  if [[ $1 == - ]]; then echo -; return; fi
  local setting=${1%%=*} value
  for value in $(tr '|' ' ' <<<"${1#*=}"); do echo "$setting=$value"; done
}
read_table() {
  local line=0 files call kind_list setting code extra name kind preset key matched
  while read -r files call kind_list setting code extra; do
    line=$((line + 1))
    [[ -z $files || $files == \#* ]] && continue
    if [[ -z $code || -n $extra || ! " ${calls[*]} " == *" $call "* ]]; then
      fail "$table:$line: not FILES CALL KINDS SETTING CODE"
      continue
    fi
    matched=0
    for name in "${crasher_names[@]}"; do
      # shellcheck disable=SC2053 # FILES is a pattern
      [[ $name == $files ]] || continue
      matched=1
      for kind in $(expand_kinds "$kind_list"); do
        for preset in $(expand_setting "$setting"); do
          key="$call|$kind|$preset|$name"
          if [[ -n ${expected[$key]+set} ]]; then
            fail "$table:$line: $name $call $kind $preset is given twice"
          fi
          expected[$key]=$code
        done
      done
    done
    ((matched)) || fail "$table:$line: no crasher matches $files"
  done <"$table"
}
read_table
# Every crasher needs the default answer of every call and input kind.
for name in "${crasher_names[@]}"; do
  for call in "${calls[@]}"; do
    for kind in "${kinds[@]}"; do
      [[ -n ${expected[$call|$kind|-|$name]+set} ]] || fail "$table: no default case for $name $call $kind"
    done
  done
done

# ---- The runs
# One run: one tool, one call, one source form (memory, file or offset; IsSupported's run
# "file" gives its memory and file-handle forms at once), one setting, every picture.
run_form() { if [[ $1 == supported && $2 == memory ]]; then echo file; else echo "$2"; fi; }

declare -A runs=()
for key in "${!expected[@]}"; do
  IFS='|' read -r call kind preset _ <<<"$key"
  runs["$call|$(run_form "$call" "$kind")|$preset"]=1
done
for extra in "${calls[*]}:-" "${extra_runs[@]}"; do
  for call in ${extra%%:*}; do
    for kind in "${kinds[@]}"; do runs["$call|$(run_form "$call" "$kind")|${extra#*:}"]=1; done
  done
done

# tool_path TOOL PATH: the path as TOOL takes it.
tool_path() { if [[ $1 == wine ]]; then windows_path "$2"; else printf '%s' "$2"; fi; }

# settings_options PRESET: one argument a line, --set for all five stored values and the inflate
# path (so that no value of an earlier run stays in Wine's registry), the defaults but for those
# PRESET names (NAME=VALUE+NAME=VALUE...).
settings_options() {
  local -A chosen=()
  local setting
  for setting in "${defaults[@]}" $( [[ $1 == - ]] || tr '+' ' ' <<<"$1"); do
    chosen[${setting%%=*}]=${setting#*=}
  done
  for setting in "${!chosen[@]}"; do printf -- '--set\n%s=%s\n' "$setting" "${chosen[$setting]}"; done
}

# invoke TOOL OUT ARGUMENTS...: one bounded run, its output in OUT; the status in $status.
invoke() {
  local tool=$1 out=$2
  shift 2
  if [[ $tool == wine ]]; then
    timeout -k 10 "$run_limit" "$stage" run "$prefix" "$tavik_exe" "$@" >"$out" 2>&1
  else
    timeout -k 10 "$run_limit" "$native" "$@" >"$out" 2>&1
  fi
  status=$?
}

# results CALL FORM FILE: "NAME CODE" for every picture the tool answered for. A run over
# several pictures introduces each with "== NAME".
results() {
  awk -v call="$1" -v form="$2" '
    function answer(code) { if (name != "") print name, code }
    /^== / { name = substr($0, 4); next }
    call == "supported" && $0 ~ "^" (form == "memory" ? "memory" : "file handle") ": " {
      sub(/^[^:]*: /, ""); answer($0 == "not supported" ? 0 : $0); next
    }
    call != "supported" && /^GetPicture(Info)?: -?[0-9]+ |^GetPreview: -?[0-9]+ / { answer($2); next }
    call == "info" && /^width: / { answer(0); next }
    (call == "picture" || call == "preview") && / bits per pixel, / { answer(0); next }
  ' "$3"
}

# run_name CALL FORM PRESET: the run's folder name.
run_name() {
  local preset=${3//+/_}
  printf '%s-%s-%s' "$1" "$2" "${preset/#-/defaults}"
}

# got[TOOL|CALL|KIND|SETTING|NAME] = CODE.
declare -A got=()
# run_once TOOL CALL FORM PRESET: the run, its health, and what it answered.
run_once() {
  local tool=$1 call=$2 form=$3 preset=$4
  local run
  run=$(run_name "$call" "$form" "$preset")
  local dir="$output/$tool/$run"
  mkdir -p "$dir"
  local -a arguments
  mapfile -t arguments < <(settings_options "$preset")
  [[ $form == offset ]] && arguments+=(--offset "$embed_offset")
  [[ $form == memory ]] && arguments+=(--memory)
  case $call in
    supported) arguments+=(supported) ;;
    info) arguments+=(info) ;;
    picture) arguments+=(convert --into "$(tool_path "$tool" "$dir")") ;;
    preview) arguments+=(convert --preview --into "$(tool_path "$tool" "$dir")") ;;
  esac
  local folder
  folder=$output/pictures/$([[ $form == offset ]] && echo offset || echo plain)
  local name
  for name in "${pictures[@]}"; do arguments+=("$(tool_path "$tool" "$folder/$name.png")"); done

  invoke "$tool" "$dir/results.txt" "${arguments[@]}"
  if ((status == 124 || status == 137)); then
    fail "$tool $run: HANG: the run did not end within $run_limit seconds"
  elif ((status != 0 && status != 1)) ||
    grep -qE '^wine: |AddressSanitizer|LeakSanitizer|runtime error:' "$dir/results.txt"; then
    fail "$tool $run: CRASH (or a usage error): exit status $status; the end of its output:"
    tail -5 "$dir/results.txt"
  else
    pass
  fi

  local answered=() code kind
  local forms=("$form")
  [[ $call == supported && $form == file ]] && forms=(memory file)
  for kind in "${forms[@]}"; do
    answered=()
    while read -r name code; do
      got["$tool|$call|$kind|$preset|$name"]=$code
      answered+=("$name")
    done < <(results "$call" "$kind" "$dir/results.txt")
    if ((${#answered[@]} != ${#pictures[@]})); then
      fail "$tool $run: answers for ${#answered[@]} of ${#pictures[@]} pictures ($kind)"
    fi
  done
}

mapfile -t run_keys < <(printf '%s\n' "${!runs[@]}" | sort)
for key in "${run_keys[@]}"; do
  IFS='|' read -r call form preset <<<"$key"
  for tool in "${tools[@]}"; do run_once "$tool" "$call" "$form" "$preset"; done
  if ((${#tools[@]} > 1)); then
    run=$(run_name "$call" "$form" "$preset")
    if "$here/../parity/same_output.py" "$output/native/$run" "$output/wine/$run" \
      >"$output/$run.diff" 2>&1; then
      pass
    else
      fail "$run: the native build and Tavik.spi under Wine differ:"
      head -20 "$output/$run.diff"
    fi
  fi
done

# ---- The inflate paths and the threads, as the defaults
for preset in "${alike_runs[@]}"; do
  for call in picture preview; do
    for kind in "${kinds[@]}"; do
      for name in "${pictures[@]}"; do
        default=${got[$checked|$call|$kind|-|$name]-none} alike=${got[$checked|$call|$kind|$preset|$name]-none}
        if [[ $default == "$alike" ]]; then
          pass
        else
          fail "$checked: $name $call $kind: $default with the defaults, $alike with $preset"
        fi
      done
      defaults_run=$(run_name "$call" "$kind" -) alike_run=$(run_name "$call" "$kind" "$preset")
      if "$here/../parity/same_output.py" "$output/$checked/$defaults_run" "$output/$checked/$alike_run" \
        >"$output/$alike_run.diff" 2>&1; then
        pass
      else
        fail "$checked $call $kind: the bitmaps with $preset differ from the defaults':"
        head -20 "$output/$alike_run.diff"
      fi
    done
  done
done

# ---- The table's cases
mapfile -t case_keys < <(printf '%s\n' "${!expected[@]}" | sort)
for key in "${case_keys[@]}"; do
  answer=${got[$checked|$key]-none}
  if [[ $answer == "${expected[$key]}" ]]; then
    pass
  else
    IFS='|' read -r call kind preset name <<<"$key"
    fail "$checked: $name $call $kind $preset: $answer, expected ${expected[$key]}"
  fi
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
