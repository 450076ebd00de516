#!/bin/sh
# Runs a Windows program under Wine: the cross build's test emulator and compare-windows.sh's runner.
#
#   wine-run.sh program.exe [arguments...]
#
# stdout, stderr and the exit status are the program's, untouched (a program writing
# "\n" in text mode prints "\r\n").
#
# Environment, all optional:
#   WINEPREFIX        private prefix; default ${TMPDIR:-/tmp}/drelvik-wineprefix
#   WINEDEBUG         default -all (also silences Debian's "wine32 is missing" hint)
#   WINE              the loader; default wine64 when on PATH, else wine
#   WINEDLLOVERRIDES  default "mscoree,mshtml=" (never offers Mono or Gecko)
#   WINESERVER        default wineserver
#   WINE_RUN_PERSIST  seconds a server started here stays when idle; default 60
#   WINE_RUN_NO_WARMUP=1  no server and services started up front (see below)
#
# Windows are drawn by Wine's null graphics driver (HKCU\Software\Wine\Drivers,
# Graphics = null, set in the prefix here), so a program with a window runs without a
# display; scripts/screenshot-windows.sh uses a prefix of its own with the X11 driver.
#
# Stop the server and its services early with: WINEPREFIX=... wineserver -k
set -eu

: "${WINEPREFIX:=${TMPDIR:-/tmp}/drelvik-wineprefix}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
export WINEARCH=win64
# Wine decodes the Unix command line and file names with the Unix locale's charset;
# under C or POSIX non-ASCII names lose their high bits. C.UTF-8 always exists on Debian.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY || true

if [ -z "${WINE:-}" ]; then
  if command -v wine64 >/dev/null 2>&1; then WINE=wine64; else WINE=wine; fi
fi

if [ "$#" -lt 1 ]; then
  echo "usage: $0 program.exe [arguments...]" >&2
  exit 2
fi

# The first Wine process of a server starts Wine's services (services.exe,
# winedevice.exe, explorer.exe...), and they inherit its stdout and stderr: ctest
# then waits for that pipe until they exit, seconds per test, or forever with a
# persistent server started by hand. So a server and the services are started here
# first, with their output on /dev/null, under a lock so that parallel tests neither
# race on creating the prefix nor start the services themselves. fd 9 (the lock) is
# closed for the daemons. `wineserver -pN` exits 0 when it started a new server,
# which ends N seconds after the last Wine process, and 2 when one already runs.
# Wine writes system.reg only when the server ends, so a marker of our own records
# that the prefix is ready.
: "${WINESERVER:=wineserver}"
: "${WINE_RUN_PERSIST:=60}"
marker="$WINEPREFIX/.wine-run-initialised"
graphics_marker="$WINEPREFIX/.wine-run-null-graphics"
mkdir -p "$WINEPREFIX"
(
  flock 9
  started=0
  if [ "${WINE_RUN_NO_WARMUP:-0}" != 1 ] &&
    "$WINESERVER" -p"$WINE_RUN_PERSIST" </dev/null >/dev/null 2>&1 9>&-; then
    started=1
  fi
  if [ ! -f "$marker" ]; then
    if "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&-; then
      : >"$marker"
    else
      echo "wine-run.sh: 'wineboot -i' failed for WINEPREFIX=$WINEPREFIX" >&2
      exit 125
    fi
  elif [ "$started" = 1 ]; then
    "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
  if [ ! -f "$graphics_marker" ]; then
    # Wine's desktop process chooses the driver when it starts, so the server and the
    # services are restarted once the setting is in, and the server saves it to disk.
    if "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
      </dev/null >/dev/null 2>&1 9>&-; then
      "$WINESERVER" -k >/dev/null 2>&1 || true
      "$WINESERVER" -w >/dev/null 2>&1 || true
      : >"$graphics_marker"
      if [ "${WINE_RUN_NO_WARMUP:-0}" != 1 ]; then
        "$WINESERVER" -p"$WINE_RUN_PERSIST" </dev/null >/dev/null 2>&1 9>&- || true
        "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
      fi
    else
      echo "wine-run.sh: could not choose the null graphics driver in WINEPREFIX=$WINEPREFIX" >&2
      exit 125
    fi
  fi
) 9>"$WINEPREFIX/.wine-run.lock"

exec "$WINE" "$@"
