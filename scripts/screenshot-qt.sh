#!/usr/bin/env bash
# A screenshot of the Qt window on a virtual display, as a user leaves it after an ELF run:
# a generated flash file given on the command line, ELF chosen in the Format list and the
# machine arm typed (with the keyboard, through the tab order), Process pressed.
#
#   scripts/screenshot-qt.sh [BUILD_FOLDER] [OUTPUT_PNG]   (default build/dev, build/dev/window-qt.png)
#
# Needs the window built (target drelvik), Xvfb, xdotool and ImageMagick's import.
# There is no window manager: the pointer rests on the window, which then has the keyboard.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
out=${2:-$build/window-qt.png}
program=$build/ui/drelvik
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[[ -x $program ]] || { echo "missing $program: build the target drelvik first" >&2; exit 1; }

work=$(mktemp -d)
exec {displayfd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r -u "$displayfd" _ xvfb
read -r -u "$displayfd" number
export DISPLAY=":$number"
cleanup() {
  [[ -n ${drelvik:-} ]] && kill "$drelvik" 2>/dev/null
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A flash file of two blocks 0x200 apart, made here: header, table, blocks.
python3 - "$work/fw.mbn" <<'EOF'
import struct, sys
header = bytearray(896)
header[0:2] = b"\xba\xbe"
header[11], header[12] = 0x10, 0x21
struct.pack_into("<i", header, 744, 2)
blocks = b""
for address, size, step in ((0x08000000, 256, 7), (0x08000200, 64, 5)):
    blocks += struct.pack("<Ii", address, size) + bytes((i * step + 1) % 251 for i in range(size))
open(sys.argv[1], "wb").write(header + bytes(40) + blocks)
EOF

XDG_RUNTIME_DIR=$work "$program" "$work/fw.mbn" &
drelvik=$!
xdotool search --sync --name '^Drelvik' >/dev/null
sleep 1
# The window's corner is at 284, 270: a point on its empty right-hand side, below "...".
xdotool mousemove 950 470 click 1
sleep 0.3
# From Process: log, Flashfile, "...", Output, "...", Loader, Format.
for _ in 1 2 3 4 5 6 7; do xdotool key Tab; sleep 0.1; done
xdotool key Down          # ELF
xdotool key Tab           # Machine
xdotool type arm
xdotool key Tab Return    # Process
sleep 1
geometry=$(xdotool search --name '^Drelvik' getwindowgeometry | sed -n 's/ *Geometry: //p')
import -window root "$work/root.png"
convert "$work/root.png" -crop "${geometry}+284+270" +repage "$out"
echo "$out"
