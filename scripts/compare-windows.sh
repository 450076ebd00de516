#!/usr/bin/env bash
# Runs the Linux drelvik-cli and the Windows drelvik-cli.exe (under Wine) on the same
# table of files and checks that both print the same log lines, end with the same exit
# status and write the same files, byte for byte.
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
# the folders out of the texts. Windows' "\r\n" line ends are made "\n".
run() {
  local side=$1 name=$2 flags=$3 input=$4 output=$5
  shift 5
  local folder="$work/$side/$name"
  mkdir -p "$folder/files"
  cp -R -- "$work/in/$name/." "$folder/files/"
  local status=0
  (cd "$folder/files" && "$@" $flags -- "$input" "$output" >"$folder/stdout" 2>"$folder/stderr") || status=$?
  echo "$status" >"$folder/status"
  sed -i 's/\r$//' "$folder/stdout" "$folder/stderr"
}

failures=0
count=0
printf '%-28s %6s %6s %6s  %s\n' case status lines files result
while IFS='|' read -r name flags input output; do
  run linux "$name" "$flags" "$input" "$output" "$linux_cli"
  run windows "$name" "$flags" "$input" "$output" "$here/wine-run.sh" "$windows_cli"
  result=same
  for part in status stdout stderr; do
    if ! cmp -s "$work/linux/$name/$part" "$work/windows/$name/$part"; then
      result="differs"
      diff -u --label "linux $part" --label "windows $part" \
        "$work/linux/$name/$part" "$work/windows/$name/$part" || true
    fi
  done
  if ! diff -r "$work/linux/$name/files" "$work/windows/$name/files"; then result="differs"; fi
  [[ $result == same ]] || failures=$((failures + 1))
  count=$((count + 1))
  printf '%-28s %6s %6s %6s  %s\n' "$name" "$(cat "$work/linux/$name/status")" \
    "$(wc -l <"$work/linux/$name/stdout")" "$(find "$work/linux/$name/files" -type f | wc -l)" "$result"
done <"$work/table"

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
printf '%-28s %6s %6s %6s  %s\n' missing-input "$(cat "$work/linux/missing-input/status")" \
  "$(wc -l <"$work/linux/missing-input/stdout")" 0 "$result"
echo "under Wine: $(cat "$work/windows/missing-input/stderr")"

echo "compare-windows.sh: $((count - failures)) of $count runs the same on Linux and under Wine"
((failures == 0))
