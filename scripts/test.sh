#!/usr/bin/env bash
# Builds Drelvik and runs every test suite: the warnings-as-errors build, then the
# same suite under the address and undefined-behaviour sanitizers, the Debian package
# installed on this machine and removed again, the fuzz corpus through the libFuzzer
# build, then the Windows build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows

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
