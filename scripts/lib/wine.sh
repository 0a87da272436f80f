# What the scripts that run Windows programs under Wine share (the benchmark, the samples, the
# dialog screenshot, the Wine stage and the parity, hostile and tool tests). Sourced; it defines
# functions and changes nothing by itself. The prefix functions act on the prefix and
# architecture of the caller's WINEPREFIX and WINEARCH, which a caller may set for one call:
#   WINEPREFIX=$prefix WINEARCH=win64 ensure_wine_prefix

# windows_path PATH: PATH as a Windows program under Wine names it (drive Z: is the Unix root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# plugin_file ARCH: the plug-in's file name in the Windows build ARCH (win32 or win64).
plugin_file() { if [[ $1 == win64 ]]; then echo Tavik.sph; else echo Tavik.spi; fi; }

# add_plugin_form BUILD FOLDER FORM SUFFIX: for tavik-bench.exe, a copy of the plug-in of the
# Windows build folder BUILD in FOLDER, its name ending in SUFFIX (the plug-in reads its
# settings when it is loaded, so each form of the settings has a copy of its own), and the
# arguments --plugin FORM PATH appended to the caller's array `arguments`.
add_plugin_form() {
  local plugin
  plugin=$(plugin_file "$(basename "$1")")
  local copy=$2/${plugin%.*}-$4.${plugin##*.}
  mkdir -p "$2"
  cp "$1/$plugin" "$copy"
  arguments+=(--plugin "$3" "$(windows_path "$copy")")
}

# quiet_wine: no debug channels, and no Mono or Gecko installers when a prefix is made: our
# Windows programs need neither .NET nor a browser engine.
quiet_wine() { export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="; }

# ensure_wine_prefix: starts one wineserver for the prefix that stays up between the programs
# run in it (stop_wine_server ends it), then makes the prefix unless it was made before. The
# server and the services wineboot starts outlive the caller, so neither holds its output (a
# ctest run would wait for them): wineboot's goes to wineboot.log in the prefix, shown when it
# fails.
ensure_wine_prefix() {
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || true  # a server already up serves as well
  [[ -f $WINEPREFIX/system.reg ]] && return 0
  if ! wineboot -i </dev/null >"$WINEPREFIX/wineboot.log" 2>&1; then
    cat "$WINEPREFIX/wineboot.log" >&2
    return 1
  fi
}

# stop_wine_server: ends the prefix's wineserver and every Wine process in the prefix, and waits
# until the server is gone; nothing when the prefix does not exist.
stop_wine_server() {
  [[ -d $WINEPREFIX ]] || return 0
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
