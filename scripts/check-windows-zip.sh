#!/usr/bin/env bash
# Packs the Windows build's portable zip and checks it: exactly the two programs and the
# README, in one folder, and programs that import nothing but the system's own DLLs.
#
#   scripts/check-windows-zip.sh WINDOWS_BUILD_DIR
set -euo pipefail
build="${1:?usage: $0 WINDOWS_BUILD_DIR}"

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
for program in "$build/ui/win32/drelvik.exe" "$build/cli/drelvik-cli.exe"; do
  foreign=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|msvcrt)\.dll$' || true)
  if [[ -n $foreign ]]; then
    printf '%s imports DLLs that Windows does not have: %s\n' "$program" "$foreign" >&2
    exit 1
  fi
done
echo "$zip: $(echo "$listed" | wc -l) files"
