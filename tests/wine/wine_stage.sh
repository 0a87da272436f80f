#!/usr/bin/env bash
# The Wine stage's runner. One temporary WINEPREFIX serves every test of a ctest run:
#   wine_stage.sh setup PREFIX PLUGIN [DIALOG]   make the prefix and copy PLUGIN to C:\tavik\
#                                       under its own name; with DIALOG (a stand-in for the
#                                       settings dialog library), also PLUGIN and DIALOG to
#                                       C:\tavik\toggle\
#   wine_stage.sh run PREFIX PROGRAM ARGUMENTS...   run a Windows program in it
#   wine_stage.sh cleanup PREFIX        stop the prefix's wineserver and delete the prefix
# The plug-in under test is a copy in a folder of its own, so that no Kestrune.DLL lies beside
# it and ConfigurationDlg never opens the dialog here. WINEARCH (win32, the default, or win64 for
# the 64-bit build) chooses the prefix's architecture.
set -euo pipefail

command=$1
export WINEPREFIX=$2
shift 2
export WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all
# No Mono or Gecko installers: the stage runs console programs only.
export WINEDLLOVERRIDES="mscoree,mshtml="

case $command in
  setup)
    plugin=$1
    dialog=${2:-}
    [[ -d $WINEPREFIX ]] && wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # One server for the whole stage, kept up between the tests; cleanup stops it. It and the
    # services that wineboot starts outlive this script, so none of them may hold its output:
    # ctest would wait for them.
    wineserver -p </dev/null >/dev/null 2>&1
    if ! wineboot -i </dev/null >"$WINEPREFIX/wineboot.log" 2>&1; then
      cat "$WINEPREFIX/wineboot.log"
      exit 1
    fi
    mkdir -p "$WINEPREFIX/drive_c/tavik"
    cp "$plugin" "$WINEPREFIX/drive_c/tavik/"
    if [[ -n $dialog ]]; then
      mkdir -p "$WINEPREFIX/drive_c/tavik/toggle"
      cp "$plugin" "$dialog" "$WINEPREFIX/drive_c/tavik/toggle/"
    fi
    ;;
  run)
    exec wine "$@" </dev/null
    ;;
  cleanup)
    if [[ -d $WINEPREFIX ]]; then
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    fi
    ;;
  *)
    echo "wine_stage.sh: unknown command $command" >&2
    exit 2
    ;;
esac
