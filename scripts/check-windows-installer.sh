#!/usr/bin/env bash
# Builds the Windows build's setup program and checks it under Wine, in a fresh prefix of its
# own: a silent install for the current user (files, Start-menu shortcut, the "Open with"
# entries, Drelvik's file type, the entry in the installed programs); a .mbn file opened by
# its file type and a .bin file by "Open with" start the window with Flashfile and Output
# filled, as read back from the window; .bin's own program stays; a second install over the
# first; a silent uninstall that leaves the prefix's files and registry as they were before
# the install; the same with a .mbn program of another's, which stays; ASLR and DEP in the
# installer's and the installed uninstaller's headers.
#
#   scripts/check-windows-installer.sh WINDOWS_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/pe-hardening.sh"
build=$(cd "${1:?usage: $0 WINDOWS_BUILD_DIR}" && pwd)
command -v makensis >/dev/null || { echo "no makensis: bash scripts/install-deps.sh --windows" >&2; exit 1; }
cmake --build "$build" --target drelvik-setup drelvik_installer_driver >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup="$build/package/drelvik-$version-win64-setup.exe"
driver="$build/tests/windows/drelvik_installer_driver.exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/drelvik-installer.XXXXXX")
export WINEPREFIX="$work/prefix"
# Without Wine's menu builder, which would copy the shortcut into the Linux desktop's menus in
# the home folder, outside the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wine() { sh "$here/wine-run.sh" "$@" | tr -d '\r'; }
# A Linux path as the prefix's programs name it: Wine shows the Linux root as drive Z:.
windows_path() { local path="Z:$1"; printf '%s' "${path//\//\\}"; }

failed=0
complain() {
  printf 'installer: %s\n' "$*" >&2
  failed=1
}
expect() {  # what, seen, wanted
  [[ $2 == "$3" ]] || complain "$1: '$2', not '$3'"
}

# A value's data as `reg query` shows it, or "(none)"; NAME empty for the key's default.
reg_value() {
  local key=$1 name=${2:-} shown
  if [[ -z $name ]]; then
    shown=$(wine reg query "$key" /ve 2>/dev/null) || { echo '(none)'; return; }
    name='(Default)'
  else
    shown=$(wine reg query "$key" /v "$name" 2>/dev/null) || { echo '(none)'; return; }
  fi
  awk -v name="$name" '
    { line = $0; sub(/^ +/, "", line) }
    index(line, name "    ") == 1 {
      rest = substr(line, length(name) + 5); sub(/^REG_[A-Z_]+ */, "", rest); print rest; found = 1
    }
    END { if (!found) print "(none)" }' <<<"$shown"
}
key_present() { wine reg query "$1" >/dev/null 2>&1; }

# The prefix as the install may change it: the user's registry and the machine's software, and
# the files of drive C: outside Windows' own folder and the temporary folders, one line each.
# Wine keeps a few mouse settings of its own that come and go with any program's start.
snapshot() {
  local out=$1
  wine reg export HKCU "$(windows_path "$work/user.reg")" /y >/dev/null
  wine reg export 'HKLM\Software' "$(windows_path "$work/machine.reg")" /y >/dev/null
  {
    cat "$work/user.reg" "$work/machine.reg" | iconv -f UTF-16 -t UTF-8 | tr -d '\r' |
      awk '/^\[/ { skip = index($0, "\\Software\\Wine\\Temporary System Parameters") > 0 }
           !skip'
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path '*/Temp' -prune -o \
      -print | LC_ALL=C sort)
  } >"$out"
}
same_as() {  # snapshot, snapshot, when
  diff -u "$1" "$2" >"$work/difference" ||
    complain "$3 the prefix differs from before the install:$(printf '\n'; head -40 "$work/difference")"
}

started_window() {  # driver command, file: the window's fields and status, as the driver read them
  wine "$driver" "$1" "$(windows_path "$2")" 2>&1 || true
}

# The file each open hands to the window: a name with a blank and a letter outside Latin-1.
mkdir -p "$work/flash files"
mbn="$work/flash files/fw Ω.mbn"
bin="$work/flash files/other.bin"
printf '\xba\xbe' >"$mbn"
printf '\xba\xbe' >"$bin"

classes='HKCU\Software\Classes'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Drelvik'

for flag in $(pe_missing_flags "$setup"); do complain "$(basename "$setup") lacks $flag"; done

# Another program opens .bin files before Drelvik comes.
wine reg add "$classes\\.bin" /ve /d Other.binfile /f >/dev/null
snapshot "$work/before"

install_silently() {
  wine "$setup" /S || complain "the silent install ended with status $?"
}
install_silently
local_app_data=$(wine cmd /c echo '%LOCALAPPDATA%')
app_data=$(wine cmd /c echo '%APPDATA%')
folder="$local_app_data\\Programs\\Drelvik"
folder_unix=$(wine winepath -u "$folder")
shortcut_unix=$(wine winepath -u "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Drelvik.lnk")

check_installed() {  # when
  for name in drelvik.exe drelvik-cli.exe README.txt; do
    cmp -s "$folder_unix/$name" "$build/installer/files/$name" ||
      complain "$1: $folder\\$name is not the build's $name"
  done
  [[ -f $folder_unix/uninstall.exe ]] || complain "$1: no uninstall.exe"
  [[ -f $shortcut_unix ]] || complain "$1: no Start-menu shortcut"
  strings -el "$shortcut_unix" | grep -qF "Drelvik\\drelvik.exe" ||
    complain "$1: the shortcut does not lead to drelvik.exe"
  for flag in $(pe_missing_flags "$folder_unix/uninstall.exe"); do
    complain "$1: the installed uninstall.exe lacks $flag"
  done

  local open="\"$folder\\drelvik.exe\" -- \"%1\"" icon="\"$folder\\drelvik.exe\",0"
  while IFS='|' read -r key name wanted; do
    expect "$1: $key ${name:-(default)}" "$(reg_value "$key" "$name")" "$wanted"
  done <<EOF
$classes\\Applications\\drelvik.exe|FriendlyAppName|Drelvik
$classes\\Applications\\drelvik.exe\\SupportedTypes|.mbn|
$classes\\Applications\\drelvik.exe\\SupportedTypes|.bin|
$classes\\Applications\\drelvik.exe\\shell\\open\\command||$open
$classes\\Drelvik.Flashfile\\shell\\open\\command||$open
$classes\\Drelvik.Flashfile\\DefaultIcon||$icon
$classes\\.mbn\\OpenWithProgids|Drelvik.Flashfile|
$classes\\.bin\\OpenWithProgids|Drelvik.Flashfile|
$classes\\.bin||Other.binfile
$uninstall_key|DisplayName|Drelvik
$uninstall_key|DisplayVersion|$version
$uninstall_key|Publisher|Drelvik
$uninstall_key|DisplayIcon|$icon
$uninstall_key|InstallLocation|$folder
$uninstall_key|UninstallString|"$folder\\uninstall.exe"
$uninstall_key|QuietUninstallString|"$folder\\uninstall.exe" /S
EOF
  local kib=$((($(stat -c %s "$folder_unix"/*.exe "$folder_unix/README.txt" | paste -sd+)) / 1024))
  local size=$(($(reg_value "$uninstall_key" EstimatedSize)))
  ((size >= kib && size <= kib + 64)) ||
    complain "$1: EstimatedSize $size KiB for $kib KiB of files"

  local windows_mbn windows_bin
  windows_mbn=$(windows_path "$mbn")
  windows_bin=$(windows_path "$bin")
  expect "$1: $mbn opened by its file type" "$(started_window open "$mbn")" \
    "$(printf 'Flashfile: %s\nOutput: %s.raw\nstatus 0' "$windows_mbn" "$windows_mbn")"
  expect "$1: $bin opened with Drelvik" "$(started_window open-with "$bin")" \
    "$(printf 'Flashfile: %s\nOutput: %s.raw\nstatus 0' "$windows_bin" "$windows_bin")"
}

# Waited for to its last process (the driver's `run`); the desktop is up by then, the windows
# of the opens above having been shown.
uninstall_silently() {
  local status=0
  wine "$driver" run "$folder\\uninstall.exe" /S || status=$?
  ((status == 0)) || complain "the silent uninstall ended with status $status"
}

expect ".mbn's program where it had none" "$(reg_value "$classes\\.mbn")" Drelvik.Flashfile
check_installed "first install"

# An install over the first one: the same folder, nothing twice.
install_silently
check_installed "second install"
uninstall_silently
snapshot "$work/after"
same_as "$work/before" "$work/after" "after the uninstall"
[[ ! -e $folder_unix ]] || complain "the install folder is still there"

# .mbn opened by another program: it stays that program's, through install and uninstall.
wine reg add "$classes\\.mbn" /ve /d Other.mbnfile /f >/dev/null
snapshot "$work/before-mbn"
install_silently
expect ".mbn's program when another had it" "$(reg_value "$classes\\.mbn")" Other.mbnfile
expect ".mbn's Open with when another had it" \
  "$(reg_value "$classes\\.mbn\\OpenWithProgids" Drelvik.Flashfile)" ''
# A file of the user's own in the install folder stays, and the folder with it.
printf 'mine\n' >"$folder_unix/notes.txt"
uninstall_silently
[[ -f $folder_unix/notes.txt ]] || complain "the uninstall took a file of the user's own"
[[ ! -e $folder_unix/drelvik.exe && ! -e $folder_unix/uninstall.exe ]] ||
  complain "the uninstall left its files beside the user's own"
rm -f "$folder_unix/notes.txt"
for folder_made in "$folder_unix" "$(dirname "$folder_unix")"; do
  [[ ! -d $folder_made ]] || rmdir "$folder_made"
done
snapshot "$work/after-mbn"
same_as "$work/before-mbn" "$work/after-mbn" "with another's .mbn program, after the uninstall"

if pe_relocations_stripped "$setup"; then
  echo "note: NSIS's stub carries no base relocations: Windows loads the setup program at its" \
    "fixed base whatever DYNAMIC_BASE says"
fi
((failed == 0)) || exit 1
echo "$setup: installed, opened, installed again and uninstalled under Wine"
