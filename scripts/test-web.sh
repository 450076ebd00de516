#!/usr/bin/env bash
# The browser build: ESLint over the page's scripts and their tests first (quick), then
# the engine as WebAssembly with the page around it, the engine's suite under Node, then
# the page, headless in Chromium and in Firefox ESR, held against the Linux drelvik-cli
# of LINUX_BUILD_DIR on the samples table and on GENERATED (300) generated files in
# Chromium, GENERATED_FIREFOX (60) in Firefox. A screenshot of the page after those runs
# goes to SCREENSHOT when given.
#
#   scripts/test-web.sh LINUX_BUILD_DIR [SCREENSHOT.png]
#   BROWSERS=chromium scripts/test-web.sh build/ci      one browser only (a list: each browser
#                                                        in a process of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build="$(cd "${1:?usage: $0 LINUX_BUILD_DIR [SCREENSHOT.png]}" && pwd)"
screenshot=${2:+$(realpath -m "$2")}

(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
tests/web/node_modules/.bin/eslint --config tests/web/eslint.config.mjs --max-warnings 0
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" cmake --workflow --preset web
# One browser a process, side by side: much of a page run is waiting on the browser. Each
# one's output is printed whole once it is through. Chromium takes the samples table and
# GENERATED (300) generated files; Firefox, several times slower to drive over WebDriver
# BiDi, the table and GENERATED_FIREFOX (60) of them: what differs between the browsers
# (the chosen file read, the private file system, downloads, the picture drawn and
# hovered) shows on every file, and each generated file runs through the same WebAssembly
# in both.
declare -A pid_of=()
declare -A generated_in=([chromium]=${GENERATED:-300} [firefox]=${GENERATED_FIREFOX:-60})
browsers=${BROWSERS:-chromium,firefox}
for browser in ${browsers//,/ }; do
  GENERATED=${generated_in[$browser]:-${GENERATED:-300}} BROWSERS=$browser \
    node tests/web/page_test.mjs build/web/site \
    "$linux_build/cli/drelvik-cli" "$linux_build/tests/cli/drelvik_cli_samples" \
    "$linux_build/bench/drelvik-bench-gen" ${screenshot:+"$screenshot"} \
    >"build/web/page-test-$browser.log" 2>&1 &
  pid_of[$browser]=$!
done
failed=0
for browser in "${!pid_of[@]}"; do
  status=0
  wait "${pid_of[$browser]}" || status=$?
  echo "-- the page in $browser: $([[ $status == 0 ]] && echo passed || echo "FAILED (status $status)")"
  cat "build/web/page-test-$browser.log"
  ((status == 0)) || failed=1
done
exit "$failed"
