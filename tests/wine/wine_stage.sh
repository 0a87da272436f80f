#!/usr/bin/env bash
# The Wine stage's runner. One temporary WINEPREFIX serves every test of a ctest run:
#   wine_stage.sh setup PREFIX PLUGIN [DIALOG]   make the prefix and copy PLUGIN to C:\tavik\
#                                       under its own name; with DIALOG (a stand-in for the
#                                       settings dialog library), also PLUGIN and DIALOG to
#                                       C:\tavik\toggle\
#   wine_stage.sh run PREFIX PROGRAM ARGUMENTS...   run a Windows program in it
#   wine_stage.sh run-on-screen PREFIX PROGRAM ARGUMENTS...   the same on a virtual X server of
#                                       its own (xvfb-run), in a Wine desktop made on it, for
#                                       what Wine answers only through its X11 driver (a
#                                       display's colour profile): the prefix's own desktop runs
#                                       without a screen. Explorer, which makes the desktop, does
#                                       not hand back the program's exit status: such a test is
#                                       judged by the summary line it prints.
#   wine_stage.sh cleanup PREFIX        stop the prefix's wineserver and delete the prefix
# The plug-in under test is a copy in a folder of its own, so that no Kestrune.DLL lies beside
# it and ConfigurationDlg never opens the dialog here. WINEARCH (win32, the default, or win64 for
# the 64-bit build) chooses the prefix's architecture.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine.sh"

command=$1
export WINEPREFIX=$2
shift 2
export WINEARCH=${WINEARCH:-win32}
quiet_wine

case $command in
  setup)
    plugin=$1
    dialog=${2:-}
    # A prefix of its own for every run, with one server for the whole stage; cleanup stops it.
    stop_wine_server
    rm -rf "$WINEPREFIX"
    ensure_wine_prefix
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
  run-on-screen)
    exec xvfb-run -a wine explorer /desktop=tavik-screen,640x480 "$@" </dev/null
    ;;
  cleanup)
    stop_wine_server
    rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "wine_stage.sh: unknown command $command" >&2
    exit 2
    ;;
esac
