#!/usr/bin/env bash
# Builds Drelvik and runs every test suite: the formatting of the C++ sources, the
# warnings-as-errors build, then the same suite under the address and undefined-behaviour
# sanitizers, the engine's runs side by side under ThreadSanitizer, the Debian packages
# (drelvik, drelvik-dev, python3-drelvik) installed on this machine, checked (hardening
# included) and removed again, the fuzz corpus through the libFuzzer build, the Kaitai
# Struct description of the format against drelvik-cli, the browser page (ESLint over its
# scripts, the engine's suite under Node, the page in headless Chromium and Firefox ESR
# against drelvik-cli),
# then the Windows build with its tests under Wine (the native window among them) and its
# portable zip. Each build is a CMake workflow preset (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows --web

echo "== format"
bash scripts/check-format.sh

# The workflows' builds and tests take their parallelism from these.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
for preset in ci sanitize; do
  echo "== $preset: build, tests"
  cmake --workflow --preset "$preset"
done

echo "== tsan: runs side by side under ThreadSanitizer, from the engine's threads and from Python's"
cmake --workflow --preset tsan

echo "== release: the Debian packages, installed, checked and removed"
rm -f build/release/*.deb
cmake --workflow --preset release-package
bash scripts/check-package.sh build/release/*.deb build/ci/tests/cli/drelvik_cli_samples \
  build/ci/cli/drelvik-cli

echo "== fuzz: build, replay the corpus"
cmake --workflow --preset fuzz
build/fuzz/fuzz/drelvik-fuzz fuzz/corpus/*

echo "== format description: the Kaitai Struct description against drelvik-cli"
bash scripts/test-format.sh build/ci/cli/drelvik-cli

echo "== web: ESLint, build, the engine's suite under Node, the page in Chromium and Firefox against drelvik-cli"
bash scripts/test-web.sh build/ci build/web/page-after-run.png

# The Windows build: its suite under Wine, then drelvik-cli.exe against the Linux
# drelvik-cli of the ci build. Wine's server and services are stopped at the end, so
# that nothing holds CI's output open.
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/drelvik-wineprefix}"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
echo "== windows: build, tests under Wine"
cmake --workflow --preset windows
echo "== windows: drelvik-cli.exe against drelvik-cli"
bash scripts/compare-windows.sh build/ci build/windows

echo "== windows: portable zip"
bash scripts/check-windows-zip.sh build/windows
