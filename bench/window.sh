#!/usr/bin/env bash
# The Qt window's log at scale: a file of 2 x PAIRS blocks, every second overlapping the one
# before it (PAIRS "overlaps" lines), run by the window offscreen and by drelvik-cli (its log
# into a file), each BENCH_RUNS times. Prints the median times, the peak memory, the window's
# over drelvik-cli's, and PASS or FAIL for the targets: time at most 2 x drelvik-cli's; peak
# memory at most the window's at rest (a run of a dozen lines) + the log's bytes + 16 bytes a
# line + 4 MiB. Exits 1 on a FAIL.
#
#   bash bench/window.sh
#   BENCH_PAIRS=100000 BENCH_RUNS=5 BENCH_DIR=/dev/shm bash bench/window.sh
#   BENCH_WINDOW=/path/to/other/drelvik-bench-window bash bench/window.sh   another build
#   BENCH_WINE=1 bash bench/window.sh   the Win32 window and drelvik-cli.exe of the windows
#                                       preset's build, under Wine (scripts/wine-run.sh)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

pairs=${BENCH_PAIRS:-1000000}
runs=${BENCH_RUNS:-3}
parent=${BENCH_DIR:-${TMPDIR:-/var/tmp}}
if [[ ! -x /usr/bin/time ]]; then
  echo "bench: /usr/bin/time is missing; install it with: DRELVIK_DEPS_EXTRA=time bash scripts/install-deps.sh" >&2
  exit 1
fi

echo "== build (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target drelvik-cli drelvik-bench-gen drelvik-bench-window >/dev/null
build=$PWD/build/release
gen=$build/bench/drelvik-bench-gen
run=()
if [[ ${BENCH_WINE:-} == 1 ]]; then
  echo "== build (windows)"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j 2 --target drelvik-cli drelvik-bench-window >/dev/null
  build=$PWD/build/windows
  run=("$PWD/scripts/wine-run.sh")
  suffix=.exe
fi
cli=${BENCH_CLI:-$build/cli/drelvik-cli${suffix:-}}
window=${BENCH_WINDOW:-$build/bench/drelvik-bench-window${suffix:-}}

dir=$(mktemp -d "$parent/drelvik-window-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$dir/xdg
mkdir -m 700 "$dir/xdg"
input=$dir/overlaps.mbn
"$gen" overlaps "$input" "$((2 * pairs))"
echo "== $((2 * pairs)) blocks, $pairs overlaps ($(stat -c %s "$input") bytes)"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cli_times=() cli_peaks=() window_times=() window_peaks=()
for ((round = 1; round <= runs; round++)); do
  rm -f "$dir/cli.raw" "$dir/window.raw"
  /usr/bin/time -o "$dir/time" -f "%e %M" "${run[@]}" "$cli" "$input" "$dir/cli.raw" >"$dir/cli.log"
  read -r seconds peak <"$dir/time"
  cli_times+=("$seconds") cli_peaks+=("$peak")
  # The window's own peak, taken before it counts the lines it shows.
  "${run[@]}" "$window" "$input" "$dir/window.raw" >"$dir/window.out"
  read -r seconds peak lines < <(tr -d '\r' <"$dir/window.out")
  window_times+=("$seconds") window_peaks+=("$peak")
  printf 'round %d: drelvik-cli %s s %s KiB, window %s s %s KiB, %s lines\n' "$round" \
    "${cli_times[-1]}" "${cli_peaks[-1]}" "$seconds" "$peak" "$lines"
done
tr -d '\r' <"$dir/cli.log" >"$dir/cli.lines"  # drelvik-cli.exe ends its lines in "\r\n"
mv "$dir/cli.lines" "$dir/cli.log"
log_lines=$(wc -l <"$dir/cli.log")
log_kib=$(( $(stat -c %s "$dir/cli.log") / 1024 ))
if [[ $lines -ne $log_lines ]]; then
  echo "FAIL: the window shows $lines lines, drelvik-cli logged $log_lines"
  exit 1
fi
cmp -s "$dir/cli.raw" "$dir/window.raw" || { echo "FAIL: the images differ"; exit 1; }

# The window at rest: a run of a file that logs a dozen lines.
"$gen" overlaps "$dir/small.mbn" 2
"${run[@]}" "$window" "$dir/small.mbn" "$dir/small.raw" >"$dir/window.out"
read -r _ rest_kib _ < <(tr -d '\r' <"$dir/window.out")

cli_time=$(printf '%s\n' "${cli_times[@]}" | median)
window_time=$(printf '%s\n' "${window_times[@]}" | median)
cli_peak=$(printf '%s\n' "${cli_peaks[@]}" | sort -n | tail -1)
window_peak=$(printf '%s\n' "${window_peaks[@]}" | sort -n | tail -1)
# The lines' own bytes, 16 bytes a line for the store's entries, 4 MiB for the rest.
limit_kib=$((rest_kib + log_kib + 16 * log_lines / 1024 + 4096))
verdict() { if awk "BEGIN { exit !($1) }"; then echo PASS; else echo FAIL; fi; }
time_verdict=$(verdict "$window_time <= 2 * $cli_time")
memory_verdict=$(verdict "$window_peak <= $limit_kib")
printf '%-12s %9s %12s\n' "" "time (s)" "peak (MiB)"
printf '%-12s %9s %12.1f\n' drelvik-cli "$cli_time" "$(awk "BEGIN { print $cli_peak / 1024 }")"
printf '%-12s %9s %12.1f\n' window "$window_time" "$(awk "BEGIN { print $window_peak / 1024 }")"
printf 'log: %s lines, %s KiB; the window at rest: %s KiB\n' "$log_lines" "$log_kib" "$rest_kib"
printf 'time: window / drelvik-cli = %s (target 2): %s\n' \
  "$(awk "BEGIN { printf \"%.2f\", $window_time / $cli_time }")" "$time_verdict"
printf 'memory: %s KiB, at most %s KiB: %s\n' "$window_peak" "$limit_kib" "$memory_verdict"
[[ $time_verdict == PASS && $memory_verdict == PASS ]]
