#!/usr/bin/env bash
# Regenerates docs/settings-dialog.png: the settings dialog with its default settings, as Wine
# shows it on a private Xvfb display, cropped to the dialog; with --japanese,
# docs/settings-dialog-ja.png, its Japanese face under a Japanese locale (ja_JP.UTF-8, and the
# IPA Gothic font that scripts/bootstrap.sh installs).
#
#   scripts/screenshot-dialog.sh [--japanese] [BUILD_DIR]   (default: build/win32, configured if needed)
#
# Needs the mingw-w64 toolchain, wine, Xvfb, xdotool and ImageMagick. Starts its own Xvfb (on the
# first free display from :90) and Wine prefix, and stops both, by their own ids, however it ends.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/wine.sh"
output=$root/docs/settings-dialog.png
title="Tavik PNG settings"
if [[ ${1:-} == --japanese ]]; then
  shift
  output=$root/docs/settings-dialog-ja.png
  title="Tavik PNG の設定"
  export LC_ALL=ja_JP.UTF-8
fi
build=${1:-$root/build/win32}

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" --target kestrune dialog_host -j4 >/dev/null

work=$(mktemp -d)
xvfb_pid=
host_pid=
export WINEPREFIX=$work/prefix WINEARCH=win32
quiet_wine
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  stop_wine_server
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb() {
  local number tries
  for number in $(seq 90 199); do
    [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] && continue
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for tries in $(seq 600); do  # up to a minute; a lost race ends the Xvfb at once
      [[ -e /tmp/.X11-unix/X$number ]] && { export DISPLAY=":$number"; return; }
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  echo "no free X display from :90 to :199" >&2
  exit 1
}

start_xvfb
wineboot -i >/dev/null 2>&1
wineserver -w
# With no window manager on the display, let Wine draw the title bar and frame itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

cp "$build/Kestrune.DLL" "$build/tests/dialog/dialog_host.exe" "$work/"
mkfifo "$work/host-output"
# The host announces "foreground TITLE" once the dialog is up with the keyboard focus in it.
# The whole record at its defaults, as the plug-in hands it over.
wine "$work/dialog_host.exe" show-defaults "$(windows_path "$work/Kestrune.DLL")" \
  >"$work/host-output" 2>/dev/null &
host_pid=$!
exec 3<"$work/host-output"
while IFS= read -r -t 120 line <&3; do
  [[ ${line%$'\r'} == "foreground $title" ]] && break
done
[[ ${line%$'\r'} == "foreground $title" ]] || { echo "the dialog did not come up" >&2; exit 1; }

window=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip \
  -define png:exclude-chunks=date,time "$output"
xdotool key Escape
wait "$host_pid"
host_pid=
echo "wrote $output (${WIDTH}x${HEIGHT})"
