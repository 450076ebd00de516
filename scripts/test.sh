#!/usr/bin/env bash
# Builds Drelvik and runs every test suite: the formatting of the C++ sources, the links
# and anchors of the Markdown files, the warnings-as-errors build, then the same suite
# under the address and undefined-behaviour sanitizers, the engine's runs side by side
# under ThreadSanitizer, the Debian packages
# (drelvik, drelvik-dev, python3-drelvik) installed on this machine, checked (hardening
# included) and removed again, the Python wheel installed in a fresh virtual environment
# and tested there, the fuzz corpus through the libFuzzer build, the Kaitai Struct
# description of the format against drelvik-cli, the browser page (ESLint over its
# scripts, the engine's suite under Node, the page in headless Chromium and Firefox ESR
# against drelvik-cli),
# then the Windows build with its tests under Wine (the native window among them) and its
# portable zip. Each build is a CMake workflow preset (CMakePresets.json).
#
# The format check and the ci build come first: everything after them uses the ci
# build's programs. Then four lanes that share nothing run side by side: the page; the
# Windows build; the sanitizers' suite; ThreadSanitizer, the packages, the wheel and the
# fuzz corpus. Each lane's output goes to build/logs/LANE.log and is printed whole when
# the lane ends; at the end every stage's time, and the stages that failed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows --web

# The workflows' builds and tests take their parallelism from these.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
# Wine's server and services are stopped at the end, so that nothing holds CI's output open.
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/drelvik-wineprefix}"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

logs=build/logs
mkdir -p "$logs"
times=$logs/stage-times
: >"$times"
began=$SECONDS

# stage NAME WHAT COMMAND...: runs the command as one stage, timed; its status is the
# command's. The command runs in a subshell of its own, so that `set -e` holds inside it.
stage() {
  local name=$1 start=$SECONDS status=0
  echo "== $name: $2"
  shift 2
  ("$@") &
  wait $! || status=$?
  local took=$((SECONDS - start))
  if ((status == 0)); then
    printf '%-10s %4d s\n' "$name" "$took" | tee -a "$times"
  else
    printf '%-10s %4d s  FAILED (status %d)\n' "$name" "$took" "$status" | tee -a "$times"
  fi
  return "$status"
}

ci_workflow() { cmake --workflow --preset "$1"; }

format_checks() {
  bash scripts/check-format.sh
  python3 scripts/check-links.py
}

release_package() {
  rm -f build/release/*.deb
  cmake --workflow --preset release-package
  bash scripts/check-package.sh build/release/*.deb build/ci/tests/cli/drelvik_cli_samples \
    build/ci/cli/drelvik-cli
}

fuzz_corpus() {
  cmake --workflow --preset fuzz
  build/fuzz/fuzz/drelvik-fuzz fuzz/corpus/*
}

# Each lane stops at its first failed stage.
lane_sanitize() {
  stage sanitize "build, tests" ci_workflow sanitize
}

lane_checks() {
  stage tsan "runs side by side under ThreadSanitizer, from the engine's threads and from Python's" \
    ci_workflow tsan
  stage release "the Debian packages, installed, checked and removed" release_package
  stage wheel "the Python wheel, installed in a fresh venv, the module's suite against it, uninstalled" \
    bash scripts/check-wheel.sh build/ci
  stage fuzz "build, replay the corpus" fuzz_corpus
  stage kaitai "the Kaitai Struct description of the format against drelvik-cli" \
    bash scripts/test-format.sh build/ci/cli/drelvik-cli
}

lane_web() {
  stage web "ESLint, build, the engine's suite under Node, the page in Chromium and Firefox against drelvik-cli" \
    bash scripts/test-web.sh build/ci build/web/page-after-run.png
}

# The Windows build: its suite under Wine, then drelvik-cli.exe against the Linux
# drelvik-cli of the ci build, then the portable zip.
lane_windows() {
  stage windows "build, tests under Wine" ci_workflow windows
  stage compare "drelvik-cli.exe against drelvik-cli" \
    bash scripts/compare-windows.sh build/ci build/windows
  stage zip "the Windows portable zip" bash scripts/check-windows-zip.sh build/windows
}

stage format "clang-format over the C++ sources, the links and anchors of the Markdown files" \
  format_checks
stage ci "the warnings-as-errors build, tests" ci_workflow ci

# The lanes, the longest first.
declare -A pid_of=()
for lane in web windows sanitize checks; do
  (set -o pipefail; "lane_$lane" 2>&1 | sed -u "s/^/[$lane] /" >"$logs/$lane.log") &
  pid_of[$lane]=$!
done
failed=()
for lane in web windows sanitize checks; do
  status=0
  wait "${pid_of[$lane]}" || status=$?
  echo "== lane $lane: $([[ $status == 0 ]] && echo passed || echo "FAILED (status $status)"), its output:"
  cat "$logs/$lane.log"
  ((status == 0)) || failed+=("$lane")
done

echo
echo "== stage times (on $(nproc) cores; the lanes ran side by side)"
cat "$times"
printf '%-10s %4d s\n' total $((SECONDS - began))
if ((${#failed[@]})); then
  echo "== FAILED: the lanes ${failed[*]}; their whole output is in $logs/" >&2
  grep FAILED "$times" >&2
  exit 1
fi
