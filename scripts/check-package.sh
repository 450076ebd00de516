#!/usr/bin/env bash
# Installs the Debian packages on this machine and checks them as users would meet them:
# drelvik (the programs' versions, their hardening by hardening-check, a conversion with
# the installed drelvik-cli, the file type and the program the desktop offers for it),
# drelvik-dev (a C++ program built against it with find_package(Drelvik), run beside
# the reference drelvik-cli) and, when it was built, python3-drelvik (the module imported
# by Debian's python3, its version, its hardening, its dependency on that python3). The
# packages are removed again on every way out, and a machine that already has one of
# them installed is left alone.
#
#   scripts/check-package.sh PACKAGE.deb... SAMPLES_PROGRAM REFERENCE_DRELVIK_CLI
set -euo pipefail

usage="usage: $0 PACKAGE.deb... SAMPLES_PROGRAM REFERENCE_DRELVIK_CLI"
(($# >= 3)) || { echo "$usage" >&2; exit 2; }
debs=()
for arg in "${@:1:$#-2}"; do debs+=("$(realpath "$arg")"); done
samples="$(realpath "${@: -2:1}")"
reference_cli="$(realpath "${@: -1}")"
scripts="$(cd "$(dirname "$0")" && pwd)"

# The packages by name; drelvik and drelvik-dev are always built, python3-drelvik with
# the Python module.
declare -A deb_of=()
for deb in "${debs[@]}"; do
  name="$(dpkg-deb -f "$deb" Package)"
  [[ -z ${deb_of[$name]:-} ]] || { echo "check-package.sh: $name given twice" >&2; exit 2; }
  deb_of[$name]=$deb
done
for name in drelvik drelvik-dev; do
  [[ -n ${deb_of[$name]:-} ]] || { echo "check-package.sh: no $name package given" >&2; exit 2; }
done
packages=("${!deb_of[@]}")

installed() {  # installed PACKAGE: is it installed (or half so) here?
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qv ' not-installed$'
}

# One check at a time on a machine, whoever runs it.
exec 9>"${TMPDIR:-/tmp}/drelvik-check-package.lock"
flock 9
for name in "${packages[@]}"; do
  if installed "$name"; then
    echo "check-package.sh: a $name package is installed here already; not touched, not checked"
    exit 0
  fi
done
sudo=()
((EUID == 0)) || sudo=(sudo)

work="$(mktemp -d "${TMPDIR:-/tmp}/drelvik-package.XXXXXX")"
cleanup() {
  local status=$? name left=()
  for name in "${packages[@]}"; do
    if installed "$name"; then left+=("$name"); fi
  done
  if ((${#left[@]} > 0)); then apt_get purge "${left[@]}" || true; fi
  for name in "${packages[@]}"; do
    if installed "$name"; then
      echo "check-package.sh: $name could not be removed again" >&2
      status=1
    fi
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q -o DPkg::Lock::Timeout=300 "$@" \
    >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; return 1; }
}
echo "installing: ${packages[*]}"
apt_get install --no-install-recommends "${debs[@]}"

# shellcheck source=scripts/check-lib.sh
source "$scripts/check-lib.sh"

version="$(dpkg-query -W -f='${Version}' drelvik)"
for name in "${packages[@]}"; do
  check "version of $name" "$version" "$(dpkg-query -W -f='${Version}' "$name")"
done
check "drelvik-cli --version" "drelvik-cli $version" "$(/usr/bin/drelvik-cli --version)"
check "drelvik --version, no display" "Drelvik $version" \
  "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/drelvik --version)"
check "manual pages" "2" "$(dpkg -L drelvik | grep -c '^/usr/share/man/man1/drelvik.*\.1')"
# Each file in its package: the programs in drelvik, the engine for C++ users in
# drelvik-dev, and nothing of a library (headers, archives, the CMake package, the Python
# module) in drelvik.
for file in /usr/bin/drelvik /usr/bin/drelvik-cli; do
  check "package of $file" drelvik "$(dpkg-query -S "$file" 2>&1 | sed 's/: .*//')"
done
for file in /usr/include/drelvik/core/run/process.hpp /usr/lib/cmake/Drelvik/DrelvikConfig.cmake; do
  check "package of $file" drelvik-dev "$(dpkg-query -S "$file" 2>&1 | sed 's/: .*//')"
done
check "files of drelvik in /usr/include or /usr/lib" "" \
  "$(dpkg -L drelvik | grep -E '^/usr/(include|lib)/' | tr '\n' ' ')"

# The programs carry the hardening Debian gives its own packages' programs: PIE, stack
# protector, fortified functions, read-only relocations bound at start-up. Control-flow
# protection is compiled in but cannot show: Debian 12's glibc start files (Scrt1.o,
# crti.o, crtn.o) carry no IBT/SHSTK marks, so the linker leaves them off every program
# (/usr/bin/ls included), and hardening-check is told not to ask for them.
# The Python module is checked likewise.
hardened_files=(/usr/bin/drelvik /usr/bin/drelvik-cli)
if [[ -n ${deb_of[python3-drelvik]:-} ]]; then
  mapfile -t -O 2 hardened_files < <(dpkg -L python3-drelvik | grep '\.so$')
fi
if hardening-check --nocfprotection "${hardened_files[@]}" >"$work/hardening" 2>&1; then
  hardened=yes
else
  hardened=no
fi
sed 's/^/      /' "$work/hardening"
check "hardening-check of ${hardened_files[*]}" yes "$hardened"

# The installed drelvik-cli writes what the tested build writes.
"$samples" "$work/in" >/dev/null
mkdir -p "$work/installed" "$work/reference"
input="$work/in/flash-db2020-gap/fw.mbn"
/usr/bin/drelvik-cli "$input" "$work/installed/fw.raw" >"$work/installed/log"
"$reference_cli" "$input" "$work/reference/fw.raw" >"$work/reference/log"
check "conversion by the installed drelvik-cli" same \
  "$(cmp -s "$work/installed/fw.raw" "$work/reference/fw.raw" &&
    cmp -s "$work/installed/log" "$work/reference/log" && echo same || echo different)"

# The file type, by name and by the first bytes, and the program offered for it.
cp "$input" "$work/firmware"
check "type of fw.mbn" application/x-drelvik-babe "$(xdg-mime query filetype "$input")"
check "type of a BABE file without extension" application/x-drelvik-babe \
  "$(xdg-mime query filetype "$work/firmware")"
check "program for the type" drelvik.desktop "$(xdg-mime query default application/x-drelvik-babe)"

# The engine for C++ users: a program built against /usr with find_package(Drelvik).
if bash "$scripts/check-consumer.sh" --installed /usr "$work/consumer" "$version" \
  "$reference_cli" >"$work/consumer.log" 2>&1; then
  consumer=yes
else
  consumer=no
fi
sed 's/^/      /' "$work/consumer.log"
check "a C++ program built against drelvik-dev and run" yes "$consumer"

# The Python module, imported by Debian's python3 from the installed package alone
# (-I: no PYTHONPATH, no user site, not the current folder), for exactly that python3.
if [[ -n ${deb_of[python3-drelvik]:-} ]]; then
  check "drelvik.__version__ in /usr/bin/python3" "$version" \
    "$(cd "$work" && /usr/bin/python3 -I -c 'import drelvik; print(drelvik.__version__)' 2>&1)"
  check "where /usr/bin/python3 finds drelvik" /usr/lib/python3/dist-packages \
    "$(cd "$work" && /usr/bin/python3 -I -c 'import drelvik, os; print(os.path.dirname(drelvik.__file__))' 2>&1)"
  python_minor="$(/usr/bin/python3 -c 'import sys; print(sys.version_info[1])')"
  depends="$(dpkg-query -W -f='${Depends}' python3-drelvik)"
  check "python3-drelvik's dependency on python3" \
    "python3 (>= 3.$python_minor), python3 (<< 3.$((python_minor + 1)))" \
    "$(grep -o 'python3 ([^)]*), python3 ([^)]*)' <<<"$depends" || echo "none in: $depends")"
fi

((failures == 0))
