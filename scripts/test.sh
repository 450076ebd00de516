#!/usr/bin/env bash
# Builds Drelvik and runs every test suite: the warnings-as-errors build, then the
# same suite under the address and undefined-behaviour sanitizers, the Debian package
# installed on this machine and removed again, the fuzz corpus through the libFuzzer
# build, the browser page (the engine's suite under Node, the page in headless
# Chromium against drelvik-cli), then the Windows build with its tests under Wine (the
# native window among them) and its portable zip.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows --web

jobs=$(nproc)
for preset in ci sanitize; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

echo "== release: the Debian package, installed, checked and removed"
cmake --preset release >/dev/null
rm -f build/release/drelvik_*.deb
cmake --build --preset release -j "$jobs" --target deb
bash scripts/check-package.sh build/release/drelvik_*.deb build/ci/tests/cli/drelvik_cli_samples \
  build/ci/cli/drelvik-cli

echo "== fuzz: build, replay the corpus"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target drelvik-fuzz
build/fuzz/fuzz/drelvik-fuzz fuzz/corpus/*

echo "== web: build, the engine's suite under Node, the page in Chromium against drelvik-cli"
bash scripts/test-web.sh build/ci build/web/page-after-run.png

# The Windows build: its suite under Wine, then drelvik-cli.exe against the Linux
# drelvik-cli of the ci build. Wine's server and services are stopped at the end, so
# that nothing holds CI's output open.
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/drelvik-wineprefix}"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "== windows: tests under Wine"
ctest --preset windows -j "$jobs"
echo "== windows: drelvik-cli.exe against drelvik-cli"
bash scripts/compare-windows.sh build/ci build/windows

# The portable zip: exactly the two programs and the README, in one folder, and programs
# that import nothing but the system's own DLLs.
echo "== windows: portable zip"
(cd build/windows && cpack >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
zip="build/windows/package/drelvik-$version-win64.zip"
expected=$(printf 'drelvik-%s-win64/%s\n' "$version" README.txt "$version" drelvik-cli.exe \
  "$version" drelvik.exe)
listed=$(cmake -E tar tf "$zip" | LC_ALL=C sort)
if [[ $listed != "$expected" ]]; then
  printf 'unexpected contents of %s:\n%s\n' "$zip" "$listed" >&2
  exit 1
fi
for program in build/windows/ui/win32/drelvik.exe build/windows/cli/drelvik-cli.exe; do
  foreign=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|msvcrt)\.dll$' || true)
  if [[ -n $foreign ]]; then
    printf '%s imports DLLs that Windows does not have: %s\n' "$program" "$foreign" >&2
    exit 1
  fi
done
echo "$zip: $(echo "$listed" | wc -l) files"
