#!/usr/bin/env bash
# Packs the Windows build's portable zip and checks it: exactly the two programs and the
# README, in one folder; programs that import nothing but the system's own DLLs, are
# stripped (no debug sections, no symbol table), ask for ASLR (dynamic base, high-entropy
# 64-bit addresses, relocations kept) and DEP, and stay below a size bound; and, in the
# build's unstripped copies, the stack protector's check.
#
#   scripts/check-windows-zip.sh WINDOWS_BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/pe-hardening.sh"
build="${1:?usage: $0 WINDOWS_BUILD_DIR}"
# Optimised, static and stripped, drelvik.exe is about 1.2 MB and drelvik-cli.exe 1.6 MB;
# the debug builds' programs were 7.2 and 13.1 MB.
max_bytes=$((4 * 1024 * 1024))

(cd "$build" && cpack >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip="$build/package/drelvik-$version-win64.zip"
expected=$(printf 'drelvik-%s-win64/%s\n' "$version" README.txt "$version" drelvik-cli.exe \
  "$version" drelvik.exe)
listed=$(cmake -E tar tf "$zip" | LC_ALL=C sort)
if [[ $listed != "$expected" ]]; then
  printf 'unexpected contents of %s:\n%s\n' "$zip" "$listed" >&2
  exit 1
fi

unpacked=$(mktemp -d "${TMPDIR:-/tmp}/drelvik-zip.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
zip_path="$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")"
(cd "$unpacked" && cmake -E tar xf "$zip_path")

failed=0
complain() {
  printf '%s: %s\n' "$1" "$2" >&2
  failed=1
}
for name in drelvik.exe drelvik-cli.exe; do
  program="$unpacked/drelvik-$version-win64/$name"
  headers=$(x86_64-w64-mingw32-objdump -p "$program")
  # advapi32: the stack protector's runtime seeds its guard from the system's random numbers;
  # ole32: the window's drop target.
  foreign=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" |
    grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|advapi32|ole32|msvcrt)\.dll$' ||
    true)
  [[ -z $foreign ]] || complain "$name" "imports DLLs that Windows does not have: $foreign"

  debug=$(x86_64-w64-mingw32-objdump -h "$program" | awk '$2 ~ /^\.debug/ {print $2}')
  [[ -z $debug ]] || complain "$name" "carries debug sections: $(echo $debug)"
  symbols=$(x86_64-w64-mingw32-objdump -t "$program")
  grep -qx 'no symbols' <<<"$symbols" || complain "$name" "is not stripped: it has a symbol table"

  for flag in $(pe_missing_flags "$program"); do
    complain "$name" "DllCharacteristics lack $flag"
  done
  # ASLR moves only a program that keeps its base relocations.
  ! pe_relocations_stripped "$program" || complain "$name" "its relocations are stripped"

  bytes=$(stat -c %s "$program")
  ((bytes <= max_bytes)) || complain "$name" "$bytes bytes, more than the $max_bytes allowed"
  echo "$name: $bytes bytes"
done

# The zip's programs are stripped: their symbols are read in the build's own copies.
for program in "$build/ui/win32/drelvik.exe" "$build/cli/drelvik-cli.exe"; do
  symbols=$(x86_64-w64-mingw32-nm "$program")
  grep -qw '__stack_chk_fail' <<<"$symbols" ||
    complain "$program" "has no stack protector (no __stack_chk_fail)"
done

((failed == 0)) || exit 1
echo "$zip: $(echo "$listed" | wc -l) files"
