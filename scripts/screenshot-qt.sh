#!/usr/bin/env bash
# Screenshots of the Qt window on a virtual display, as a user leaves it after a run.
#
#   scripts/screenshot-qt.sh [BUILD_FOLDER] [OUTPUT_PNG]   (default build/dev, build/dev/window-qt.png)
#       a generated flash file given on the command line, ELF chosen in the Format list and
#       the machine arm typed (with the keyboard, through the tab order), Process pressed
#   scripts/screenshot-qt.sh --held-run [BUILD_FOLDER] [OUTPUT_PNG]   (default build/dev,
#       docs/window-qt-running.png): the window during a run held at its reads once its
#       progress bar has moved (tests/ui/held_run_window), Process reading Cancel
#   scripts/screenshot-qt.sh --pictures [BUILD_FOLDER] [OUTPUT_FOLDER]   (default build/dev, docs)
#       the window's picture after runs of the picture files: picture-qt-damaged.png (Raw),
#       picture-qt-sparse.png (ELF: its raw image would be 1.5 GiB) and
#       picture-qt-wrapping.png (Raw)
#
# Needs the window built (target drelvik; with --pictures also write_picture_files), Xvfb,
# xdotool and ImageMagick's import. There is no window manager: the pointer rests on the
# window, which then has the keyboard; once Process is pressed it moves off the picture, so
# that no tooltip covers it.
set -euo pipefail
cd "$(dirname "$0")/.."

pictures=false
held=false
if [[ ${1:-} == --pictures ]]; then
  pictures=true
  shift
elif [[ ${1:-} == --held-run ]]; then
  held=true
  shift
fi
build=${1:-build/dev}
if $pictures; then
  out=${2:-docs}
elif $held; then
  out=${2:-docs/window-qt-running.png}
else
  out=${2:-$build/window-qt.png}
fi
program=$build/ui/drelvik
writer=$build/tests/ui/write_picture_files
holder=$build/tests/ui/held_run_window
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[[ -x $program ]] || { echo "missing $program: build the target drelvik first" >&2; exit 1; }
if $held && [[ ! -x $holder ]]; then
  echo "missing $holder: build the target held_run_window first" >&2
  exit 1
fi
if $pictures && [[ ! -x $writer ]]; then
  echo "missing $writer: build the target write_picture_files first" >&2
  exit 1
fi

work=$(mktemp -d)
exec {displayfd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r -u "$displayfd" _ xvfb
read -r -u "$displayfd" number
export DISPLAY=":$number"
drelvik=
cleanup() {
  [[ -n $drelvik ]] && kill "$drelvik" 2>/dev/null
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the window with INPUT, runs it with the Format list at FORMAT (raw or elf; MACHINE
# typed for elf when given) and saves the window as PNG.
shoot() {
  local input=$1 format=$2 machine=$3 png=$4
  XDG_RUNTIME_DIR=$work "$program" "$input" &
  drelvik=$!
  xdotool search --sync --name '^Drelvik' >/dev/null
  sleep 1
  # The window's corner is at 284, 270: a point on its empty right-hand side, below "...".
  xdotool mousemove 950 380 click 1
  sleep 0.3
  if [[ $format == elf ]]; then
    # From Process: log, Flashfile, "...", Output, "...", Loader, Format.
    for _ in 1 2 3 4 5 6 7; do xdotool key Tab; sleep 0.1; done
    xdotool key Down          # ELF
    xdotool key Tab           # Machine
    [[ -n $machine ]] && xdotool type "$machine"
    xdotool key Tab           # Process
  fi
  xdotool key Return
  sleep 1.5
  local geometry size
  geometry=$(xdotool search --name '^Drelvik' getwindowgeometry | sed -n 's/ *Geometry: //p')
  size=${geometry%%x*}
  # Off the picture: into the window's top right-hand corner, beside the fields.
  xdotool mousemove $((284 + size - 4)) 274
  sleep 0.5
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "${geometry}+284+270" +repage "$png"
  kill "$drelvik"
  wait "$drelvik" 2>/dev/null || true
  drelvik=
  echo "$png"
}

if $held; then
  coproc HELD { XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb "$holder"; }
  drelvik=$HELD_PID
  read -r state left top width height <&"${HELD[0]}"
  [[ $state == held-run ]] || { echo "held_run_window: $state" >&2; exit 1; }
  sleep 0.5
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "${width}x${height}+${left}+${top}" +repage "$out"
  echo >&"${HELD[1]}"
  wait "$drelvik" || true
  drelvik=
  echo "$out"
  exit 0
fi

if $pictures; then
  "$writer" "$work"
  mkdir -p "$out"
  shoot "$work/damaged.mbn" raw "" "$out/picture-qt-damaged.png"
  shoot "$work/sparse.mbn" elf "" "$out/picture-qt-sparse.png"
  shoot "$work/wrapping.mbn" raw "" "$out/picture-qt-wrapping.png"
  exit 0
fi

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
shoot "$work/fw.mbn" elf arm "$out"
