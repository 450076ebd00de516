#!/usr/bin/env bash
# Screenshots of the real drelvik.exe under Wine's X11 driver on a virtual display: the
# window (ELF chosen, Machine "arm"), the error box (Process with an empty Flashfile field),
# the open dialog, and the window with the picture of each picture file's run
# (picture-damaged, picture-sparse, picture-wrapping) and the tooltip of a mark under the mouse
# (picture-tooltip), and the window during a run held at its reads once its progress bar has
# moved (held-run, from tests/windows/held_run_window.cpp: Process reads Cancel). The window's
# own states are cut to the window; the boxes and the tooltip show the whole desktop.
#
#   scripts/screenshot-windows.sh [OUTPUT_FOLDER]      (default build/windows/screenshots)
#
# Environment, both optional: SCREEN, the virtual display's size (default 1024x768), and DPI,
# Wine's LogPixels (default 96), e.g. SCREEN=1280x800 DPI=192 for a high-DPI laptop's screen.
# Each state's line names the window's place and size, "window LEFT TOP WIDTH HEIGHT".
#
# Needs the windows build (cmake --preset windows && cmake --build --preset windows -j2),
# Xvfb and ImageMagick's import. Uses a Wine prefix of its own,
# ${TMPDIR:-/tmp}/drelvik-wineprefix-x11, with a Wine virtual desktop, so that Wine draws the
# windows' frames and captions itself as Windows would (no window manager is needed).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/virtual-display.sh

out=${1:-build/windows/screenshots}
program=build/windows/ui/win32/drelvik.exe
driver=build/windows/tests/windows/drelvik_screenshot_driver.exe
holder=build/windows/tests/windows/drelvik_held_run_window.exe
for file in "$program" "$driver" "$holder"; do
  [[ -f $file ]] || { echo "missing $file: build the windows preset first" >&2; exit 1; }
done
for tool in Xvfb import wine wineserver; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$out"
screen=${SCREEN:-1024x768}
dpi=${DPI:-96}
[[ $screen =~ ^[0-9]+x[0-9]+$ && $dpi =~ ^[0-9]+$ ]] || { echo "SCREEN is WIDTHxHEIGHT, DPI a number" >&2; exit 2; }

export WINEPREFIX="${TMPDIR:-/tmp}/drelvik-wineprefix-x11"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64 LC_ALL=C.UTF-8

# A display of our own; Xvfb names the number it took.
start_virtual_display "$screen"
xvfb=$virtual_display_pid
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

if [[ ! -f $WINEPREFIX/.screenshot-initialised ]]; then
  echo "Creating the Wine prefix $WINEPREFIX (takes a while once)..."
  wine wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wineserver -w
  : >"$WINEPREFIX/.screenshot-initialised"
fi
# The desktop's size and the DPI of this run, read when the server starts anew.
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$screen" /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wineserver -w

# Runs PROGRAM [ARGUMENTS...] under Wine, takes a screenshot for each state line it prints and
# answers it with a line.
shoot() {
  coproc DRIVER { wine "$@" 2>&1; }
  local driver_pid=$DRIVER_PID  # bash unsets DRIVER_PID when the driver ends
  local line state left top width height crop
  while read -r -u "${DRIVER[0]}" line; do
    line=${line%$'\r'}  # Wine's console ends lines in CR LF
    read -r state left top width height <<<"$line"
    case $state in
      window | error | open | picture-* | held-run)
        crop=()
        [[ -n ${height:-} ]] && crop=(-crop "${width}x${height}+${left}+${top}" +repage)
        import -display "$DISPLAY" -window root "${crop[@]}" "$out/$state.png"
        echo "$out/$state.png${height:+ (${width}x${height} at $left,$top)}"
        echo >&"${DRIVER[1]}"
        ;;
      *) echo "$line" ;;
    esac
  done
  wait "$driver_pid"
}
shoot "$driver" "$(winepath -w "$program")"
shoot "$holder"
