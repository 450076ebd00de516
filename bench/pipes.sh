#!/usr/bin/env bash
# Memory and time of drelvik-cli reading its input from a pipe (`cat FILE | drelvik-cli -`)
# on a 1 GiB flash file (raw and ELF) and a 1 GiB loader file, against the same file
# given by name; the floor is `cat FILE | cat > OUTPUT`. Prints PASS or FAIL per target
# and exits with status 1 when one is missed.
#
#   bash bench/pipes.sh
#   BENCH_RUNS=3 BENCH_DIR=/dev/shm BENCH_BUILD=build/ci bash bench/pipes.sh
#
# Targets: peak resident memory at most 16 MiB, and at most 2 MiB above the same file's
# by name (the reader's 1 MiB pieces; a pipe read whole, or held in memory, shows here);
# time at most 1.5 x the floor (median of the rounds' ratios).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-3}
parent=${BENCH_DIR:-${TMPDIR:-/var/tmp}}
build=${BENCH_BUILD:-build/release}
peak_limit_kib=$((16 * 1024))
growth_limit_kib=2048

if [[ ! -x /usr/bin/time ]]; then
  echo "bench: /usr/bin/time is missing; install it with: DRELVIK_DEPS_EXTRA=time bash scripts/install-deps.sh" >&2
  exit 1
fi
if [[ $build == build/release ]]; then
  echo "== build (release)"
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target drelvik-cli drelvik-bench-gen >/dev/null
fi
cli=$PWD/$build/cli/drelvik-cli
gen=$PWD/$build/bench/drelvik-bench-gen

free_disk_kib=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if ((free_disk_kib < 4 * 1024 * 1024)); then
  echo "bench: $parent has $((free_disk_kib / 1024)) MiB free, 4096 MiB needed (set BENCH_DIR)" >&2
  exit 1
fi
dir=$(mktemp -d "$parent/drelvik-pipes.XXXXXX")
trap 'rm -rf "$dir"' EXIT

check() {  # check WHAT VALUE LIMIT; a miss is counted in $dir/failed
  local verdict=PASS
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v > l) }'; then
    verdict=FAIL
    echo "$1" >>"$dir/failed"
  fi
  printf '  %-48s %10s <= %-8s %s\n' "$1" "$2" "$3" "$verdict"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
clean() { rm -f "$dir"/out*.bin "$dir"/ref.bin; sync; }

# piped TITLE KIND FLAGS: times `cat | drelvik-cli FLAGS -` against `cat | cat`, and its
# peak memory against the run of the file by name.
piped() {
  local title=$1 kind=$2 flags=$3 input=$dir/$2.bin
  [[ -f $input ]] || "$gen" "$kind" "$input"
  local args=()
  read -r -a args <<<"$flags"
  cat "$input" >/dev/null
  # The same outputs as the file by name: the run through the pipe is the run.
  /usr/bin/time -f %M -o "$dir/mem" "$cli" "${args[@]}" "$input" "$dir/ref.bin" >"$dir/ref.log"
  local named_kib
  named_kib=$(tail -n 1 "$dir/mem")
  cat "$input" | "$cli" "${args[@]}" - "$dir/out.bin" >"$dir/out.log"
  cmp -s "$dir/ref.log" "$dir/out.log" || { echo "bench: the logs differ" >&2; exit 1; }
  for part in "" _PROLOGUE _PAYLOAD; do
    [[ -f $dir/ref$part.bin ]] && { cmp "$dir/ref$part.bin" "$dir/out$part.bin" || exit 1; }
  done
  rm -f "$dir"/ref*.bin
  clean
  local tool=() floor=() peak=0
  for ((i = 1; i <= runs; ++i)); do
    local start end kib
    start=$(date +%s%N)
    cat "$input" | cat >"$dir/ref.bin"
    end=$(date +%s%N)
    floor+=($(((end - start) / 1000000)))
    clean
    start=$(date +%s%N)
    cat "$input" | /usr/bin/time -f %M -o "$dir/mem" "$cli" "${args[@]}" - "$dir/out.bin" >/dev/null
    end=$(date +%s%N)
    tool+=($(((end - start) / 1000000)))
    kib=$(tail -n 1 "$dir/mem")
    ((kib > peak)) && peak=$kib
    clean
  done
  local ratios=() t f
  for ((i = 0; i < runs; ++i)); do
    ratios+=("$(awk -v t="${tool[i]}" -v f="${floor[i]}" 'BEGIN { printf "%.2f", t / (f > 0 ? f : 1) }')")
  done
  echo
  echo "== $title ($(stat -c %s "$input") bytes through a pipe)"
  printf '  each run (ms): drelvik-cli %s | cat | cat %s\n' "${tool[*]}" "${floor[*]}"
  printf '  peak resident memory (KiB): through the pipe %d, by name %d\n' "$peak" "$named_kib"
  check "time / floor (median of the rounds' ratios)" "$(printf '%s\n' "${ratios[@]}" | median)" 1.5
  check "peak resident memory (KiB)" "$peak" "$peak_limit_kib"
  check "peak above the file's by name (KiB)" "$((peak - named_kib))" "$growth_limit_kib"
}

piped "1 GiB flash file, raw" large ""
piped "1 GiB flash file, ELF" large "--format elf"
rm -f "$dir/large.bin"
piped "1 GiB loader file" loader "--loader"

if [[ -s $dir/failed ]]; then
  echo "bench: $(wc -l <"$dir/failed") target(s) missed"
  exit 1
fi
echo "bench: every target met"
