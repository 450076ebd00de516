#!/usr/bin/env bash
# Runs the Linux drelvik-cli and the Windows drelvik-cli.exe (under Wine) on the same
# table of files and checks that both print the same log lines and the same JSON report
# (paths aside), end with the same exit status and write the same files, byte for byte;
# every flash run again as an ELF file (also with --machine arm), as Intel HEX and as
# S-records; then a '/'-rooted input path and the image written to stdout.
#
#   scripts/compare-windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
linux_build="$(cd "${1:?usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)"
windows_build="$(cd "${2:?usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)"
linux_cli="$linux_build/cli/drelvik-cli"
samples="$linux_build/tests/cli/drelvik_cli_samples"
windows_cli="$windows_build/cli/drelvik-cli.exe"
for program in "$linux_cli" "$samples" "$windows_cli"; do
  [[ -x $program || -f $program ]] || { echo "compare-windows.sh: missing $program" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/drelvik-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$samples" "$work/in" >"$work/table"

# Runs one drelvik-cli in its own copy of the case's folder; relative names keep
# the folders out of the texts. Windows' "\r\n" line ends are made "\n". The names
# follow `--` unless `separator` is set empty.
separator=--
run() {
  local side=$1 name=$2 flags=$3 input=$4 output=$5
  shift 5
  local folder="$work/$side/$name"
  mkdir -p "$folder/files"
  cp -R -- "$work/in/$name/." "$folder/files/"
  local status=0
  (cd "$folder/files" && "$@" $flags $separator "$input" "$output" >"$folder/stdout" 2>"$folder/stderr") || status=$?
  echo "$status" >"$folder/status"
  cp -- "$folder/stdout" "$folder/stdout.raw"
  sed -i 's/\r$//' "$folder/stdout" "$folder/stderr"
}

# The absolute paths of a JSON report differ by system (/tmp/... against Z:\tmp\...):
# they are set aside, every other line must be the same.
without_paths() {
  sed -i -E 's/^( *"(input|path)": ).*$/\1"(path)"/' "$1"
}

failures=0
count=0
# Runs case $1 (flags $2, input $3, output $4) on both systems, sides named with
# suffix $5, and compares status, stdout, stderr and the files left.
compare() {
  local name=$1 flags=$2 input=$3 output=$4 suffix=$5
  run "linux$suffix" "$name" "$flags" "$input" "$output" "$linux_cli"
  run "windows$suffix" "$name" "$flags" "$input" "$output" "$here/wine-run.sh" "$windows_cli"
  local linux="$work/linux$suffix/$name" windows="$work/windows$suffix/$name" result=same
  if [[ $flags == *--json* ]]; then without_paths "$linux/stdout"; without_paths "$windows/stdout"; fi
  for part in status stdout stderr; do
    if ! cmp -s "$linux/$part" "$windows/$part"; then
      result="differs"
      diff -u --label "linux $part" --label "windows $part" "$linux/$part" "$windows/$part" || true
    fi
  done
  if ! diff -r "$linux/files" "$windows/files"; then result="differs"; fi
  [[ $result == same ]] || failures=$((failures + 1))
  count=$((count + 1))
  printf '%-34s %6s %6s %6s  %s\n' "$name$suffix" "$(cat "$linux/status")" \
    "$(wc -l <"$linux/stdout")" "$(find "$linux/files" -type f | wc -l)" "$result"
}

printf '%-34s %6s %6s %6s  %s\n' case status lines files result
while IFS='|' read -r name flags input output; do
  compare "$name" "$flags" "$input" "$output" ""
  # The JSON report of the same run.
  compare "$name" "--json $flags" "$input" "$output" "-json"
  # A flash run in every output format, its log and its JSON report.
  [[ $flags == *--loader* ]] && continue
  for format in elf ihex srec "elf --machine arm"; do
    suffix="-${format// --machine /-}"
    compare "$name" "--format $format $flags" "$input" "$output" "$suffix"
    compare "$name" "--json --format $format $flags" "$input" "$output" "$suffix-json"
  done
done <"$work/table"

# A path from the drive's root written with '/', without `--` in front: a file on
# both systems (Wine reads /tmp/... from the current drive, Z:, which is the Unix
# root), never a Windows-style option.
mkdir -p "$work/in/rooted-path"
cp -- "$work/in/flash-db2020-gap/fw.mbn" "$work/in/rooted-path/"
separator=
compare rooted-path "" "$work/linux/rooted-path/files/fw.mbn" out.raw ""
separator=--
grep -qx 'Extracted 48 bytes raw data\.' "$work/windows/rooted-path/stdout" ||
  { failures=$((failures + 1)); echo "rooted-path: no image under Wine"; }

# The image on stdout ('-'): the same bytes as the file the Linux build writes, with
# no line-end translation (this image holds many 0x0A bytes); the log on stderr.
mkdir -p "$work/in/image-to-stdout"
cp -- "$work/in/flash-large/big.mbn" "$work/in/image-to-stdout/"
compare image-to-stdout "" big.mbn - ""
cmp -s "$work/windows/image-to-stdout/stdout.raw" "$work/linux/flash-large/files/big.raw" ||
  { failures=$((failures + 1)); echo "image-to-stdout: the bytes on Windows' stdout differ"; }

# A file error: the same log and status; the reason is each system's own, after the
# full path, and the text ends with the one full stop the error box adds.
mkdir -p "$work/in/missing-input"
run linux missing-input "" missing.mbn out.raw "$linux_cli"
run windows missing-input "" missing.mbn out.raw "$here/wine-run.sh" "$windows_cli"
result=same
for part in status stdout; do
  cmp -s "$work/linux/missing-input/$part" "$work/windows/missing-input/$part" || result=differs
done
grep -qx 'Cannot open file "/.*/missing-input/files/missing.mbn"\. No such file or directory\.' \
  "$work/linux/missing-input/stderr" || result=differs
grep -qx 'Cannot open file "[A-Z]:\\.*\\missing-input\\files\\missing.mbn"\. [^.].*[^.]\.' \
  "$work/windows/missing-input/stderr" || result=differs
[[ $result == same ]] || { failures=$((failures + 1)); cat "$work"/*/missing-input/stderr; }
count=$((count + 1))
printf '%-34s %6s %6s %6s  %s\n' missing-input "$(cat "$work/linux/missing-input/status")" \
  "$(wc -l <"$work/linux/missing-input/stdout")" 0 "$result"
echo "under Wine: $(cat "$work/windows/missing-input/stderr")"

echo "compare-windows.sh: $((count - failures)) of $count runs the same on Linux and under Wine"
((failures == 0))
