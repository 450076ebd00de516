#!/usr/bin/env bash
# Builds a private MIME database from Drelvik's definition and checks that BABE files,
# by name and by their first bytes, get Drelvik's type, that other files do not, and that
# the desktop entry offers Drelvik for that type.
#
#   check_mime_type.sh MIME_XML DESKTOP_ENTRY SAMPLES_PROGRAM
# Exit status 77 (skipped) where update-mime-database or mimetype is missing.
set -euo pipefail

xml=${1:?usage: $0 MIME_XML DESKTOP_ENTRY SAMPLES_PROGRAM}
desktop=${2:?}
samples=${3:?}
for tool in update-mime-database mimetype; do
  command -v "$tool" >/dev/null || { echo "check_mime_type.sh: no $tool here, skipped"; exit 77; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/drelvik-mime.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/share/mime/packages" "$work/files"
cp "$xml" "$work/share/mime/packages/drelvik.xml"
export XDG_DATA_HOME="$work/home" XDG_DATA_DIRS="$work/share:/usr/share"
update-mime-database "$work/share/mime"

"$samples" "$work/in" >/dev/null
cp "$work/in/flash-db2020-gap/fw.mbn" "$work/files/fw.mbn"
cp "$work/in/loader/ldr.mbn" "$work/files/firmware"      # no extension: the magic decides
cp "$work/in/invalid-header-flash/bad.mbn" "$work/files/swapped"  # BE BA: not ours
cp "$work/in/invalid-header-flash/bad.mbn" "$work/files/damaged.mbn"  # ours by its name
printf 'just text\n' >"$work/files/notes.txt"

type=application/x-drelvik-babe
failures=0
expect() {
  local name=$1 ours=$2 found
  found="$(mimetype --brief "$work/files/$name")"
  if [[ ($ours == yes && $found != "$type") || ($ours == no && $found == "$type") ]]; then
    echo "FAIL: $name is $found"
    failures=$((failures + 1))
  else
    echo "ok:   $name is $found"
  fi
}
expect fw.mbn yes
expect firmware yes
expect swapped no
expect damaged.mbn yes
expect notes.txt no

if ! grep -Eq "^MimeType=(.*;)?$type;" "$desktop"; then
  echo "FAIL: $desktop does not offer Drelvik for $type"
  failures=$((failures + 1))
fi
((failures == 0))
