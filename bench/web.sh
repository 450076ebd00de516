#!/usr/bin/env bash
# Times the browser page in headless Chromium against its own floor (its worker reading
# the same file through with FileReaderSync in large slices) on the benchmark's 1 GiB
# file of 64 KiB blocks (target 2 x), its 64 MiB of 16-byte blocks (3 x) and its sparse
# 1.5 GiB image (written whole), drelvik-cli's time beside them; see
# tests/web/page_bench.mjs. Then a run that logs 1,000,000 lines against drelvik-cli
# (target 2 x), the page's thread never held 100 ms (tests/web/log_bench.mjs).
# Exits with 1 when a target is missed.
#
#   bash bench/web.sh
#   BENCH_RUNS=3 BENCH_WEB_CASES="large" BENCH_DIR=/var/tmp bash bench/web.sh
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== build (web, release)"
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" cmake --preset web >/dev/null
cmake --build --preset web --target drelvik_web >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target drelvik-cli drelvik-bench-gen >/dev/null
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
status=0
node tests/web/page_bench.mjs build/web/site build/release/cli/drelvik-cli build/release/bench/drelvik-bench-gen || status=1
echo "== a run of 1,000,000 log lines (tests/web/log_bench.mjs)"
node tests/web/log_bench.mjs build/web/site build/release/cli/drelvik-cli || status=1
exit $status
