#!/usr/bin/env bash
# Screenshots of the setup program's pages under Wine's X11 driver on a virtual display, as a
# person goes through them (welcome, folder, finish), and the three side by side in one
# picture. Installs into a Wine prefix of its own, which is removed at the end (not part of CI;
# `bash scripts/install-deps.sh --windows --screenshots` installs what it needs).
#
#   scripts/screenshot-installer.sh [OUTPUT_FOLDER]      (default build/windows/screenshots)
#
# Needs the windows build's setup program (cmake --build --preset windows --target
# drelvik-setup drelvik_installer_driver), Xvfb and ImageMagick. Writes setup-page-N.png for
# each page and setup-pages.png with them all.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/virtual-display.sh

out=${1:-build/windows/screenshots}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
setup=build/windows/package/drelvik-$version-win64-setup.exe
driver=build/windows/tests/windows/drelvik_installer_driver.exe
for file in "$setup" "$driver"; do
  [[ -f $file ]] || { echo "missing $file: build the windows preset's drelvik-setup first" >&2; exit 1; }
done
for tool in Xvfb import convert wine wineserver; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/drelvik-setup-shots.XXXXXX")
export WINEPREFIX="$work/prefix"
# No copy of the Start-menu shortcut in the Linux desktop's menus.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win64
export LC_ALL=C.UTF-8

start_virtual_display 1024x768
xvfb=$virtual_display_pid
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wine wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
wineserver -w
# A server that stays, and its services started now with their output on /dev/null: started by
# the driver, they would hold the driver's output open after it ended.
wineserver -p
wine wineboot >/dev/null 2>&1 </dev/null

pages=()
coproc DRIVER { wine "$driver" pages "$(winepath -w "$setup")" 2>&1; }
driver_pid=$DRIVER_PID
while read -r -u "${DRIVER[0]}" line; do
  line=${line%$'\r'}
  read -r state number left top width height <<<"$line"
  if [[ $state == page ]]; then
    shot="$out/setup-page-$number.png"
    import -display "$DISPLAY" -window root -crop "${width}x${height}+${left}+${top}" +repage "$shot"
    echo "$shot (${width}x${height} at $left,$top)"
    pages+=("$shot")
    echo >&"${DRIVER[1]}"
  else
    echo "$line"
  fi
done
wait "$driver_pid"
convert "${pages[@]}" -background white -splice 8x0 +append -chop 8x0 "$out/setup-pages.png"
echo "$out/setup-pages.png"
