#!/usr/bin/env bash
# Times drelvik-cli against its floor on large generated files, reports the median time
# ratio and the peak memory per case, and checks them against the targets: it prints
# PASS or FAIL per target and exits with status 1 when a target is missed.
#
#   bash bench/run.sh            all sixteen cases, 5 alternating rounds each
#   BENCH_RUNS=3 BENCH_CASES="1 3" BENCH_DIR=/dev/shm bash bench/run.sh
#   BENCH_CLI=/path/to/other/drelvik-cli bash bench/run.sh   times another build
#
# Floors: `cat INPUT > OUTPUT` (cases 1, 2 and 4); for case 3, whose 0.5 MiB input
# becomes a 1.5 GiB image, and for the text formats (6 and 7), writing the output's
# size from /dev/zero in 1 MiB pieces; for the ELF file (5), drelvik-cli's raw run of
# the same input; for case 15, which replaces an existing output (flushed to disk
# before it takes the old one's place), `cat INPUT > OUTPUT` over the same existing
# file and then `sync OUTPUT`. Targets: time at most 1.05 x the floor (cases 1, 4
# and 5), 1.0 x (case 2), 1.3 x (case 3), 1.5 x (cases 6 and 7), 1.15 x (case 15);
# peak resident memory at most 16 MiB in every case. Case 14 has no floor: case 3's sparse file as ELF, held to 50 ms and to
# 4 KiB beyond its 512 KiB of data.
# Case 8 has no time target: it reports the peak memory of 1, 2 and 4 million
# separate runs of data, the first held to 16 MiB, and what each run beyond costs.
# Case 9 has no floor: `--map` and `--map --json` on 1 million blocks, each held to
# 1.5 s and 128 MiB. Case 10: a raw run of 1 million runs of data alone and with
# --picture; the picture held to 0.2 s beyond the run, 2 MiB of SVG and 16 MiB.
# Cases 11 to 13 are case 9 on damaged files of 1 million blocks, where every
# damaged block has a log line of its own: all but the first out of range, half of
# them overlapping the one before, the last one truncated. Case 16 writes case 12's
# file as a raw image, every block that goes back written on its own: held to 1.5 s
# and 16 MiB.
set -euo pipefail
shopt -s inherit_errexit  # a failure inside $(...) ends the script too
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-5}
cases=${BENCH_CASES:-1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16}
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

# The 1 GiB input of cases 1 and 5 to 7 stays while the others run; at most that,
# one more input and a case's two outputs (2.5 GiB each for the text formats, the
# image in a scratch file besides) exist at once.
need_disk_kib=$((6 * 1024 * 1024))
free_disk_kib=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if ((free_disk_kib < need_disk_kib)); then
  echo "bench: $parent has $((free_disk_kib / 1024)) MiB free, 6144 MiB needed (set BENCH_DIR)" >&2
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

# make_input KIND [COUNT]: the generator's file of that kind in $dir, made once;
# prints its path. The 1 GiB "large" file serves several cases and stays until the end.
make_input() {
  local input=$dir/${1}${2:+-$2}.bin
  [[ -f $input ]] || "$gen" "$1" "$input" ${2:+"$2"}
  echo "$input"
}

# drop_input PATH: removes a case's input unless later cases share it.
drop_input() {
  [[ $1 == "$dir/large.bin" ]] || rm -f "$1"
}

# existing_output INPUT OUTPUT: a copy of INPUT at OUTPUT, on disk, for a run to replace.
existing_output() {
  cat "$1" >"$2"
  sync
}

# bench_case TITLE KIND FLAGS FLOOR TARGET
# FLAGS are drelvik-cli's ("" for a raw flash image, "--loader", "--format elf", ...).
# FLOOR is cat (`cat INPUT > OUTPUT`), zeros (as many bytes as the tool's output
# holds, written from /dev/zero by dd in 1 MiB pieces), raw (drelvik-cli's own raw
# run of the same file) or catsync (`cat INPUT > OUTPUT; sync OUTPUT`, where both
# the floor and the tool find OUTPUT there already, a copy of the input made and
# synced untimed before each run); TARGET is the largest median ratio of the tool's
# time to the floor's.
bench_case() {
  local title=$1 kind=$2 flags=$3 floor=$4 target=$5
  echo
  echo "== $title"
  local input
  input=$(make_input "$kind")
  rm -f "$dir"/cat.t "$dir"/tool.t "$dir"/floor.t "$dir"/ratios
  local args=()
  read -r -a args <<<"$flags"

  # Warm the page cache, check that the run works and measure its output.
  cat "$input" >/dev/null
  "$cli" "${args[@]}" "$input" "$dir/out.bin" >"$dir/log" || { cat "$dir/log"; exit 1; }
  local size  # what the run wrote: the image, or a loader file's two parts beside out.bin
  size=$(cat "$dir"/out*.bin | wc -c)
  clean_outputs

  for ((i = 1; i <= runs; ++i)); do
    if [[ $floor == cat ]]; then
      run_timed floor.t sh -c 'cat "$1" >"$2"' sh "$input" "$dir/ref.bin"
      clean_outputs
    elif [[ $floor == catsync ]]; then
      existing_output "$input" "$dir/ref.bin"
      run_timed floor.t sh -c 'cat "$1" >"$2" && sync "$2"' sh "$input" "$dir/ref.bin"
      clean_outputs
      existing_output "$input" "$dir/out.bin"
    fi
    run_timed tool.t "$cli" "${args[@]}" "$input" "$dir/out.bin" >/dev/null
    clean_outputs
    case $floor in
      zeros)
        run_timed floor.t dd if=/dev/zero of="$dir/ref.bin" bs=1M count="$size" iflag=count_bytes status=none
        clean_outputs
        ;;
      raw)
        run_timed floor.t "$cli" "$input" "$dir/ref.bin" >/dev/null
        clean_outputs
        ;;
    esac
  done
  paste "$dir/tool.t" "$dir/floor.t" | awk '{ print $1 / $3 }' >"$dir/ratios"
  local tool_ms floor_ms ratio peak_kib
  tool_ms=$(awk '{ print $1 / 1000 }' "$dir/tool.t" | median)
  floor_ms=$(awk '{ print $1 / 1000 }' "$dir/floor.t" | median)
  ratio=$(median <"$dir/ratios" | awk '{ printf "%.2f", $1 }')
  # The raw runs of the floor count towards the memory target too.
  peak_kib=$(cat "$dir/tool.t" "$([[ $floor == raw ]] && echo "$dir/floor.t" || echo /dev/null)" |
    awk '$2 > m { m = $2 } END { print m }')
  printf '  drelvik-cli %s median %8.1f ms   %-5s median %8.1f ms   (%d bytes of output)\n' \
    "${flags:-(raw)}" "$tool_ms" "$floor" "$floor_ms" "$size"
  printf '  each run (ms): drelvik-cli %s | %s %s\n' "$(runs_ms tool.t)" "$floor" "$(runs_ms floor.t)"
  check "time / $floor (median of the rounds' ratios)" "$ratio" "$target"
  local time_verdict
  time_verdict=$(cat "$dir/verdict")
  check "peak resident memory (KiB)" "$peak_kib" "$peak_limit_kib"
  printf '| %-36s | %8.1f | %-5s %8.1f | %6s (<= %s) %s | %7.1f MiB %s |\n' "$title" "$tool_ms" "$floor" "$floor_ms" \
    "$ratio" "$target" "$time_verdict" "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" \
    "$(cat "$dir/verdict")" >>"$dir/summary"
  drop_input "$input"
}

# runs_peak COUNT: a file of COUNT separate runs of data, a raw flash run of it
# `runs` times; prints the median time in ms and the largest peak resident memory in KiB.
runs_peak() {
  local input
  input=$(make_input runs "$1")
  rm -f "$dir/runs.t"
  cat "$input" >/dev/null
  for ((i = 1; i <= runs; ++i)); do
    run_timed runs.t "$cli" "$input" "$dir/out.bin" >/dev/null
    clean_outputs
  done
  echo "$(awk '{ print $1 / 1000 }' "$dir/runs.t" | median) $(awk '$2 > m { m = $2 } END { print m }' "$dir/runs.t")"
  drop_input "$input"
}

# memory_case TITLE COUNT...: the peak memory of a raw run per number of runs of
# data; the first COUNT is held to the memory target, the others show what each run
# beyond it costs.
memory_case() {
  local title=$1
  shift
  echo
  echo "== $title"
  local base_count=$1 base_kib="" count ms kib verdict
  for count in "$@"; do
    read -r ms kib <<<"$(runs_peak "$count")"
    printf '  %9d runs of data: drelvik-cli median %8.1f ms, peak %d KiB (%.1f MiB)' "$count" "$ms" "$kib" \
      "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
    if [[ -z $base_kib ]]; then
      base_kib=$kib
      echo
      check "peak resident memory (KiB)" "$kib" "$peak_limit_kib"
      verdict=$(cat "$dir/verdict")
      printf '| %-36s | %8.1f | %-5s %8s | %-22s | %7.1f MiB %s |\n' "$title: $count runs" "$ms" "-" "-" "-" \
        "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$verdict" >>"$dir/summary"
    else
      printf ', %.4f KiB (%.1f bytes) per run beyond %d\n' \
        "$(awk -v k="$kib" -v b="$base_kib" -v n="$count" -v m="$base_count" 'BEGIN { print (k - b) / (n - m) }')" \
        "$(awk -v k="$kib" -v b="$base_kib" -v n="$count" -v m="$base_count" 'BEGIN { print (k - b) * 1024 / (n - m) }')" \
        "$base_count"
      printf '| %-36s | %8.1f | %-5s %8s | %-22s | %7.1f MiB (no target) |\n' "$title: $count runs" "$ms" "-" "-" "-" \
        "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" >>"$dir/summary"
    fi
  done
}

# report_case TITLE KIND COUNT: drelvik-cli --map and --map --json on the
# generator's file of COUNT blocks of that kind ("runs": as many runs of data), the
# report written to /dev/null; each held to 1.5 s (median) and 128 MiB, with no floor.
report_case() {
  local title=$1 kind=$2 count=$3 flags name ms kib input
  echo
  echo "== $title"
  input=$(make_input "$kind" "$count")
  for flags in "--map" "--map --json"; do
    name=report-${flags// /}
    rm -f "$dir/$name"
    local args=()
    read -r -a args <<<"$flags"
    "$cli" "${args[@]}" "$input" >/dev/null
    for ((i = 0; i < runs; i++)); do run_timed "$name" "$cli" "${args[@]}" "$input" >/dev/null; done
    ms=$(awk '{ print $1 / 1000 }' "$dir/$name" | median)
    kib=$(awk '{ print $2 }' "$dir/$name" | sort -g | tail -1)
    printf '  %-12s median %8.1f ms (%s), peak %d KiB (%.1f MiB)\n' "$flags" "$ms" "$(runs_ms "$name")" \
      "$kib" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
    check "$flags time (ms)" "$ms" 1500
    local time_verdict
    time_verdict=$(cat "$dir/verdict")
    check "$flags peak resident memory (KiB)" "$kib" $((128 * 1024))
    printf '| %-36s | %8.1f | %-5s %8s | %-22s | %7.1f MiB %s |\n' "$title: $flags" "$ms" "-" "-" \
      "<= 1500 ms $time_verdict" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$(cat "$dir/verdict")" \
      >>"$dir/summary"
  done
  drop_input "$input"
}

# overlap_case TITLE COUNT: a raw run that writes its image, of the file of COUNT / 2
# overlapping pairs: every second block goes back over the one before and is written
# on its own, with a log line of its own. Held to 1.5 s and to the memory target.
overlap_case() {
  local title=$1 count=$2 input ms kib
  echo
  echo "== $title"
  input=$(make_input overlaps "$count")
  rm -f "$dir/overlap.t"
  cat "$input" >/dev/null
  for ((i = 0; i < runs; i++)); do
    run_timed overlap.t "$cli" "$input" "$dir/out.bin" >/dev/null
    clean_outputs
  done
  ms=$(awk '{ print $1 / 1000 }' "$dir/overlap.t" | median)
  kib=$(awk '{ print $2 }' "$dir/overlap.t" | sort -g | tail -1)
  printf '  raw run median %8.1f ms (%s), peak %d KiB\n' "$ms" "$(runs_ms overlap.t)" "$kib"
  check "time (ms)" "$ms" 1500
  local time_verdict
  time_verdict=$(cat "$dir/verdict")
  check "peak resident memory (KiB)" "$kib" "$peak_limit_kib"
  printf '| %-36s | %8.1f | %-5s %8s | %-22s | %7.1f MiB %s |\n' "$title" "$ms" "-" "-" \
    "<= 1500 ms $time_verdict" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$(cat "$dir/verdict")" \
    >>"$dir/summary"
  drop_input "$input"
}

# picture_case TITLE COUNT: a raw run of a file of COUNT runs of data, alone and with
# --picture, in alternating rounds; the picture is held to 0.2 s beyond the run (the
# median of the rounds' differences), 2 MiB of SVG and the memory target.
picture_case() {
  local title=$1 count=$2 input ms_plain ms_picture extra kib bytes
  echo
  echo "== $title"
  input=$(make_input runs "$count")
  rm -f "$dir/plain.t" "$dir/picture.t"
  cat "$input" >/dev/null
  for ((i = 0; i < runs; i++)); do
    run_timed plain.t "$cli" "$input" "$dir/out.bin" >/dev/null
    clean_outputs
    run_timed picture.t "$cli" --picture "$dir/out.svg" "$input" "$dir/out.bin" >/dev/null
    bytes=$(stat -c %s "$dir/out.svg")
    clean_outputs
  done
  ms_plain=$(awk '{ print $1 / 1000 }' "$dir/plain.t" | median)
  ms_picture=$(awk '{ print $1 / 1000 }' "$dir/picture.t" | median)
  extra=$(paste "$dir/plain.t" "$dir/picture.t" | awk '{ print ($3 - $1) / 1000 }' | median)
  kib=$(awk '{ print $2 }' "$dir/picture.t" | sort -g | tail -1)
  printf '  run alone median %8.1f ms (%s); with --picture %8.1f ms (%s), peak %d KiB, SVG %d bytes\n' \
    "$ms_plain" "$(runs_ms plain.t)" "$ms_picture" "$(runs_ms picture.t)" "$kib" "$bytes"
  check "time beyond the run (ms, median of differences)" "$extra" 200
  local time_verdict
  time_verdict=$(cat "$dir/verdict")
  check "SVG size (bytes)" "$bytes" $((2 * 1024 * 1024))
  check "peak resident memory (KiB)" "$kib" "$peak_limit_kib"
  printf '| %-36s | %8.1f | %-5s %8.1f | %-22s | %7.1f MiB %s |\n' "$title" "$ms_picture" "run" "$ms_plain" \
    "+$extra ms $time_verdict" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$(cat "$dir/verdict")" \
    >>"$dir/summary"
  drop_input "$input"
}

# sparse_elf_case TITLE: case 3's file (8 blocks of 64 KiB over a 1.5 GiB image) as
# ELF, which holds the data and its tables only; held to 50 ms (median), to 4 KiB of
# file beyond the 512 KiB of data and to the memory target, with no floor.
sparse_elf_case() {
  local title=$1 input ms kib bytes data=$((8 * 65536))
  echo
  echo "== $title"
  input=$(make_input sparse)
  rm -f "$dir/elf.t"
  cat "$input" >/dev/null
  for ((i = 0; i < runs; i++)); do
    run_timed elf.t "$cli" --format elf "$input" "$dir/out.elf" >/dev/null
    bytes=$(stat -c %s "$dir/out.elf")
    clean_outputs
  done
  ms=$(awk '{ print $1 / 1000 }' "$dir/elf.t" | median)
  kib=$(awk '{ print $2 }' "$dir/elf.t" | sort -g | tail -1)
  printf '  --format elf median %8.1f ms (%s), peak %d KiB, ELF %d bytes (%d beyond the data)\n' \
    "$ms" "$(runs_ms elf.t)" "$kib" "$bytes" "$((bytes - data))"
  check "time (ms)" "$ms" 50
  local time_verdict
  time_verdict=$(cat "$dir/verdict")
  check "ELF bytes beyond the data" "$((bytes - data))" 4096
  check "peak resident memory (KiB)" "$kib" "$peak_limit_kib"
  printf '| %-36s | %8.1f | %-5s %8s | %-22s | %7.1f MiB %s |\n' "$title" "$ms" "-" "-" \
    "<= 50 ms $time_verdict" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$(cat "$dir/verdict")" \
    >>"$dir/summary"
  drop_input "$input"
}

for c in $cases; do
  case $c in
    1) bench_case "1: Flash, 1 GiB of 64 KiB blocks" large "" cat 1.05 ;;
    2) bench_case "2: Flash, 64 MiB of 16-byte blocks" tiny "" cat 1.0 ;;
    3) bench_case "3: Flash, sparse 1.5 GiB image" sparse "" zeros 1.3 ;;
    4) bench_case "4: Loader, 1 GiB file" loader --loader cat 1.05 ;;
    5) bench_case "5: Flash, 1 GiB of 64 KiB blocks to ELF" large "--format elf" raw 1.05 ;;
    6) bench_case "6: Flash, 1 GiB of 64 KiB blocks to HEX" large "--format ihex" zeros 1.5 ;;
    7) bench_case "7: Flash, 1 GiB of 64 KiB blocks to SREC" large "--format srec" zeros 1.5 ;;
    8) memory_case "8: Flash, runs of data" 1000000 2000000 4000000 ;;
    9) report_case "9: Flash, map and JSON of 1000000 blocks" runs 1000000 ;;
    10) picture_case "10: Flash, picture of 1000000 runs" 1000000 ;;
    11) report_case "11: Flash, 999999 blocks out of range" outofrange 1000000 ;;
    12) report_case "12: Flash, 500000 overlapping pairs" overlaps 1000000 ;;
    13) report_case "13: Flash, 1000000 blocks, last truncated" truncated 1000000 ;;
    14) sparse_elf_case "14: Flash, sparse 1.5 GiB image to ELF" ;;
    15) bench_case "15: Flash, 1 GiB over an existing output" large "" catsync 1.15 ;;
    16) overlap_case "16: Flash, 500000 overlapping pairs, written" 1000000 ;;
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
