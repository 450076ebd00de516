#!/usr/bin/env bash
# Times drelvik-cli against `cat INPUT > OUTPUT` on large generated files and
# reports the median time ratio and the peak memory per case.
#
#   bash bench/run.sh            all four cases, 5 alternating runs each
#   BENCH_RUNS=3 BENCH_CASES="1 3" BENCH_DIR=/dev/shm bash bench/run.sh
#   BENCH_CLI=/path/to/other/drelvik-cli bash bench/run.sh   times another build
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
cases=${BENCH_CASES:-1 2 3 4}
parent=${BENCH_DIR:-${TMPDIR:-/var/tmp}}

if [[ ! -x /usr/bin/time ]]; then
  echo "bench: /usr/bin/time is missing; install it with: DRELVIK_DEPS_EXTRA=time bash scripts/install-deps.sh" >&2
  exit 1
fi

echo "== build (release)"
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target drelvik-cli drelvik-bench-gen drelvik-bench-memcopy >/dev/null
cli=${BENCH_CLI:-$PWD/build/release/cli/drelvik-cli}
gen=$PWD/build/release/bench/drelvik-bench-gen
memcopy=$PWD/build/release/bench/drelvik-bench-memcopy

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

# bench_case TITLE KIND MODE FLOOR
# Memory is measured against the image (flash) or the input file (loader).
# Besides cat, each case is timed against a second floor:
#   memcopy  the input read whole into fresh memory and written out (drelvik-bench-memcopy):
#            the least a tool that holds all the data in memory can do;
#   zeros    the image's size written from /dev/zero: for a sparse image, whose
#            input is tiny, the cost of writing the output at all.
bench_case() {
  local title=$1 kind=$2 mode=$3 floor=$4
  local input=$dir/in.bin
  echo
  echo "== $title"
  "$gen" "$kind" "$input"
  rm -f "$dir"/cat.t "$dir"/tool.t "$dir"/floor.t "$dir"/ratios "$dir"/fratios
  local mode_args=()
  [[ $mode == loader ]] && mode_args=(--loader)

  # Warm the page cache and check that the run works.
  cat "$input" >/dev/null
  "$cli" "${mode_args[@]}" "$input" "$dir/out.bin" >"$dir/log" || { cat "$dir/log"; exit 1; }
  clean_outputs
  local size what
  if [[ $mode == loader ]]; then
    size=$(stat -c %s "$input") what=file
  else
    size=$(awk '/^Extracted / { print $2 }' "$dir/log") what=image
  fi

  for ((i = 1; i <= runs; ++i)); do
    run_timed cat.t sh -c 'cat "$1" >"$2"' sh "$input" "$dir/ref.bin"
    clean_outputs
    run_timed tool.t "$cli" "${mode_args[@]}" "$input" "$dir/out.bin" >/dev/null
    clean_outputs
    if [[ $floor == zeros ]]; then
      run_timed floor.t sh -c 'head -c "$1" /dev/zero >"$2"' sh "$size" "$dir/ref.bin"
    else
      run_timed floor.t "$memcopy" "$input" "$dir/ref.bin"
    fi
    clean_outputs
  done
  paste "$dir/tool.t" "$dir/cat.t" | awk '{ print $1 / $3 }' >"$dir/ratios"
  local tool_ms cat_ms ratio peak_kib mem_ratio
  tool_ms=$(awk '{ print $1 / 1000 }' "$dir/tool.t" | median)
  cat_ms=$(awk '{ print $1 / 1000 }' "$dir/cat.t" | median)
  ratio=$(median <"$dir/ratios")
  peak_kib=$(awk '$2 > m { m = $2 } END { print m }' "$dir/tool.t")
  mem_ratio=$(awk -v p="$peak_kib" -v s="$size" 'BEGIN { printf "%.3f", p * 1024 / s }')
  printf '  drelvik-cli median %8.1f ms   cat median %8.1f ms   median ratio %.2f\n' "$tool_ms" "$cat_ms" "$ratio"
  paste "$dir/tool.t" "$dir/floor.t" | awk '{ print $1 / $3 }' >"$dir/fratios"
  local floor_ratio
  floor_ratio=$(median <"$dir/fratios")
  printf '  %-7s     median %8.1f ms                          median ratio %.2f\n' "$floor" \
    "$(awk '{ print $1 / 1000 }' "$dir/floor.t" | median)" "$floor_ratio"
  printf '  each run (ms): drelvik-cli %s | cat %s | %s %s\n' "$(runs_ms tool.t)" "$(runs_ms cat.t)" "$floor" \
    "$(runs_ms floor.t)"
  printf '  peak RSS %d KiB = %s x %s (%d bytes); limit 1.1 x + 32 MiB = %d KiB\n' "$peak_kib" "$mem_ratio" \
    "$what" "$size" "$(((size * 11 / 10 + 32 * 1024 * 1024) / 1024))"
  printf '%-36s %6.2f %8.2f %-7s %6.3f\n' "$title" "$ratio" "$floor_ratio" "$floor" "$mem_ratio" >>"$dir/summary"
  rm -f "$input"
}

for c in $cases; do
  case $c in
    1) bench_case "1: Flash, 1 GiB of 64 KiB blocks" large flash memcopy ;;
    2) bench_case "2: Flash, 64 MiB of 16-byte blocks" tiny flash memcopy ;;
    3) bench_case "3: Flash, sparse 1.5 GiB image" sparse flash zeros ;;
    4) bench_case "4: Loader, 1 GiB file" loader loader memcopy ;;
    *) echo "bench: unknown case $c" >&2; exit 2 ;;
  esac
done

echo
echo "== summary: median ratio to cat, median ratio to the second floor, peak RSS / image or file"
cat "$dir/summary"
