#!/usr/bin/env bash
# Times drelvik-cli against its floor on large generated files, reports the median time
# ratio and the peak memory per case, and checks them against the targets: it prints
# PASS or FAIL per target and exits with status 1 when a target is missed.
#
#   bash bench/run.sh            all four cases, 5 alternating rounds each
#   BENCH_RUNS=3 BENCH_CASES="1 3" BENCH_DIR=/dev/shm bash bench/run.sh
#   BENCH_CLI=/path/to/other/drelvik-cli bash bench/run.sh   times another build
#
# Floors: `cat INPUT > OUTPUT` (cases 1, 2 and 4); for case 3, whose 0.5 MiB input
# becomes a 1.5 GiB image, writing the image's size from /dev/zero in 1 MiB pieces.
# Targets: time at most 1.2 x the floor (cases 1 and 4), 2 x (case 2), 1.3 x (case 3);
# peak resident memory at most 16 MiB in every case.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
cases=${BENCH_CASES:-1 2 3 4}
parent=${BENCH_DIR:-${TMPDIR:-/var/tmp}}
peak_limit_kib=$((16 * 1024))

if [[ ! -x /usr/bin/time ]]; then
  echo "bench: /usr/bin/time is missing; install it with: DRELVIK_DEPS_EXTRA=time bash scripts/install-deps.sh" >&2
  exit 1
fi

echo "== build (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target drelvik-cli drelvik-bench-gen >/dev/null
cli=${BENCH_CLI:-$PWD/build/release/cli/drelvik-cli}
gen=$PWD/build/release/bench/drelvik-bench-gen

# At most an input, the tool's output and cat's output of one case exist at once.
need_disk_kib=$((4 * 1024 * 1024))
free_disk_kib=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if ((free_disk_kib < need_disk_kib)); then
  echo "bench: $parent has $((free_disk_kib / 1024)) MiB free, 4096 MiB needed (set BENCH_DIR)" >&2
  exit 1
fi
free_mem_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if ((free_mem_kib < 5 * 1024 * 1024)); then
  echo "bench: only $((free_mem_kib / 1024)) MiB of memory available; the cases need about 5 GiB with the page cache" >&2
  exit 1
fi

dir=$(mktemp -d "$parent/drelvik-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT

now_ns() { local t=${EPOCHREALTIME/./}; echo "${t}000"; }

# run_timed NAME CMD...: runs CMD under /usr/bin/time, appends "seconds peak_kib" to $dir/NAME.
run_timed() {
  local name=$1
  shift
  local start end
  start=$(now_ns)
  /usr/bin/time -f '%M' -o "$dir/rss" "$@"
  end=$(now_ns)
  echo "$(((end - start) / 1000)) $(cat "$dir/rss")" >>"$dir/$name"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

runs_ms() { awk '{ printf "%s%d", (NR > 1 ? " " : ""), $1 / 1000 }' "$dir/$1"; }

clean_outputs() {
  rm -f "$dir"/out* "$dir"/ref.bin
  sync
}

# check NAME VALUE LIMIT: one target, PASS when VALUE <= LIMIT; counts the failures.
failed=0
check() {
  local verdict=PASS
  if ! awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
    verdict=FAIL
    failed=$((failed + 1))
  fi
  printf '  %-44s %10s <= %-8s %s\n' "$1" "$2" "$3" "$verdict"
  printf '%s\n' "$verdict" >"$dir/verdict"
}

# bench_case TITLE KIND MODE FLOOR TARGET
# FLOOR is cat (`cat INPUT > OUTPUT`) or zeros (the image's size written from
# /dev/zero by dd in 1 MiB pieces); TARGET is the largest median ratio of the tool's time to the floor's.
bench_case() {
  local title=$1 kind=$2 mode=$3 floor=$4 target=$5
  local input=$dir/in.bin
  echo
  echo "== $title"
  "$gen" "$kind" "$input"
  rm -f "$dir"/cat.t "$dir"/tool.t "$dir"/floor.t "$dir"/ratios
  local mode_args=()
  [[ $mode == loader ]] && mode_args=(--loader)

  # Warm the page cache and check that the run works.
  cat "$input" >/dev/null
  "$cli" "${mode_args[@]}" "$input" "$dir/out.bin" >"$dir/log" || { cat "$dir/log"; exit 1; }
  clean_outputs
  local size
  if [[ $mode == loader ]]; then
    size=$(stat -c %s "$input")
  else
    size=$(awk '/^Extracted / { print $2 }' "$dir/log")
  fi

  for ((i = 1; i <= runs; ++i)); do
    run_timed cat.t sh -c 'cat "$1" >"$2"' sh "$input" "$dir/ref.bin"
    clean_outputs
    run_timed tool.t "$cli" "${mode_args[@]}" "$input" "$dir/out.bin" >/dev/null
    clean_outputs
    if [[ $floor == zeros ]]; then
      run_timed floor.t dd if=/dev/zero of="$dir/ref.bin" bs=1M count="$size" iflag=count_bytes status=none
      clean_outputs
    fi
  done
  [[ $floor == cat ]] && cp "$dir/cat.t" "$dir/floor.t"
  paste "$dir/tool.t" "$dir/floor.t" | awk '{ print $1 / $3 }' >"$dir/ratios"
  local tool_ms floor_ms ratio peak_kib
  tool_ms=$(awk '{ print $1 / 1000 }' "$dir/tool.t" | median)
  floor_ms=$(awk '{ print $1 / 1000 }' "$dir/floor.t" | median)
  ratio=$(median <"$dir/ratios" | awk '{ printf "%.2f", $1 }')
  peak_kib=$(awk '$2 > m { m = $2 } END { print m }' "$dir/tool.t")
  printf '  drelvik-cli median %8.1f ms   %-5s median %8.1f ms   (%d bytes of %s)\n' "$tool_ms" "$floor" \
    "$floor_ms" "$size" "$([[ $mode == loader ]] && echo file || echo image)"
  printf '  each run (ms): drelvik-cli %s | cat %s' "$(runs_ms tool.t)" "$(runs_ms cat.t)"
  [[ $floor == zeros ]] && printf ' | zeros %s' "$(runs_ms floor.t)"
  echo
  check "time / $floor (median of the rounds' ratios)" "$ratio" "$target"
  local time_verdict
  time_verdict=$(cat "$dir/verdict")
  check "peak resident memory (KiB)" "$peak_kib" "$peak_limit_kib"
  printf '| %-36s | %8.1f | %-5s %8.1f | %6s (<= %s) %s | %7.1f MiB %s |\n' "$title" "$tool_ms" "$floor" "$floor_ms" \
    "$ratio" "$target" "$time_verdict" "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" \
    "$(cat "$dir/verdict")" >>"$dir/summary"
  rm -f "$input"
}

for c in $cases; do
  case $c in
    1) bench_case "1: Flash, 1 GiB of 64 KiB blocks" large flash cat 1.2 ;;
    2) bench_case "2: Flash, 64 MiB of 16-byte blocks" tiny flash cat 2 ;;
    3) bench_case "3: Flash, sparse 1.5 GiB image" sparse flash zeros 1.3 ;;
    4) bench_case "4: Loader, 1 GiB file" loader loader cat 1.2 ;;
    *) echo "bench: unknown case $c" >&2; exit 2 ;;
  esac
done

echo
echo "== summary: medians of $runs rounds; time target against the floor, memory target 16 MiB"
echo "| case | drelvik-cli ms | floor ms | time / floor | peak memory |"
echo "|---|---|---|---|---|"
cat "$dir/summary"
if ((failed > 0)); then
  echo "bench: $failed target(s) missed" >&2
  exit 1
fi
echo "bench: every target met"
