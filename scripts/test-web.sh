#!/usr/bin/env bash
# The browser build: ESLint over the page's scripts and their tests first (quick), then
# the engine as WebAssembly with the page around it, the engine's suite under Node, then
# the page, headless in Chromium and in Firefox ESR, held against
# the Linux drelvik-cli of LINUX_BUILD_DIR on the samples table and on GENERATED (300)
# generated files. A screenshot of the page after those runs goes to SCREENSHOT when given.
#
#   scripts/test-web.sh LINUX_BUILD_DIR [SCREENSHOT.png]
#   BROWSERS=chromium scripts/test-web.sh build/ci      one browser only
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build="$(cd "${1:?usage: $0 LINUX_BUILD_DIR [SCREENSHOT.png]}" && pwd)"
screenshot=${2:+$(realpath -m "$2")}

(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
tests/web/node_modules/.bin/eslint --config tests/web/eslint.config.mjs --max-warnings 0
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" cmake --workflow --preset web
BROWSERS="${BROWSERS:-chromium,firefox}" node tests/web/page_test.mjs build/web/site \
  "$linux_build/cli/drelvik-cli" "$linux_build/tests/cli/drelvik_cli_samples" \
  "$linux_build/bench/drelvik-bench-gen" ${screenshot:+"$screenshot"}
