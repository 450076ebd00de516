#!/usr/bin/env bash
# Builds Drelvik (release) and starts its window. Arguments are passed on to the program,
# from the folder this was started in (so `run.sh fw.mbn` finds fw.mbn there).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

(
  cd "$root"
  bash scripts/install-deps.sh
  cmake --preset release >/dev/null
  # Only what it starts: the window and drelvik-cli, no test, fuzz or bench programs.
  cmake --build --preset release -j "$(nproc)" --target drelvik drelvik-cli
)

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
  cat >&2 <<'MESSAGE'
No display found: neither DISPLAY nor WAYLAND_DISPLAY is set, so Drelvik's window cannot open.
Run this in a desktop session, or without one under a virtual display:
  xvfb-run -s "-screen 0 1280x1024x24" bash scripts/run.sh
(build/release/cli/drelvik-cli does the same work from a terminal.)
MESSAGE
  exit 1
fi
exec "$root/build/release/ui/drelvik" "$@"
