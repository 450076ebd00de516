#!/usr/bin/env bash
# Installs the Debian package on this machine and checks it as a user would meet it:
# the programs' versions, their hardening (hardening-check), a conversion with the
# installed drelvik-cli, the file type and the program the desktop offers for it. The
# package is removed again on every way out, and a machine that already has a drelvik
# package is left alone.
#
#   scripts/check-package.sh PACKAGE.deb SAMPLES_PROGRAM REFERENCE_DRELVIK_CLI
set -euo pipefail

deb="$(realpath "${1:?usage: $0 PACKAGE.deb SAMPLES_PROGRAM REFERENCE_DRELVIK_CLI}")"
samples=${2:?}
reference_cli=${3:?}

# One check at a time on a machine, whoever runs it.
exec 9>"${TMPDIR:-/tmp}/drelvik-check-package.lock"
flock 9
if dpkg-query -W -f='${Status}' drelvik 2>/dev/null | grep -qx 'install ok installed'; then
  echo "check-package.sh: a drelvik package is installed here already; not touched, not checked"
  exit 0
fi
sudo=()
((EUID == 0)) || sudo=(sudo)

work="$(mktemp -d "${TMPDIR:-/tmp}/drelvik-package.XXXXXX")"
cleanup() {
  local status=$?
  apt_get purge drelvik || true
  rm -rf "$work"
  if dpkg-query -W -f='${Status}' drelvik 2>/dev/null | grep -qx 'install ok installed'; then
    echo "check-package.sh: drelvik could not be removed again" >&2
    status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q -o DPkg::Lock::Timeout=300 "$@" \
    >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; return 1; }
}
apt_get install --no-install-recommends "$deb"

failures=0
check() {  # check WHAT EXPECTED FOUND
  if [[ $2 == "$3" ]]; then
    echo "ok:   $1: $3"
  else
    echo "FAIL: $1: expected '$2', found '$3'"
    failures=$((failures + 1))
  fi
}

version="$(dpkg-query -W -f='${Version}' drelvik)"
check "drelvik-cli --version" "drelvik-cli $version" "$(/usr/bin/drelvik-cli --version)"
check "drelvik --version, no display" "Drelvik $version" \
  "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/drelvik --version)"
check "manual pages" "2" "$(dpkg -L drelvik | grep -c '^/usr/share/man/man1/drelvik.*\.1')"

# The programs carry the hardening Debian gives its own packages' programs: PIE, stack
# protector, fortified functions, read-only relocations bound at start-up. Control-flow
# protection is compiled in but cannot show: Debian 12's glibc start files (Scrt1.o,
# crti.o, crtn.o) carry no IBT/SHSTK marks, so the linker leaves them off every program
# (/usr/bin/ls included), and hardening-check is told not to ask for them.
if hardening-check --nocfprotection /usr/bin/drelvik /usr/bin/drelvik-cli \
  >"$work/hardening" 2>&1; then
  hardened=yes
else
  hardened=no
fi
sed 's/^/      /' "$work/hardening"
check "hardening-check of /usr/bin/drelvik and /usr/bin/drelvik-cli" yes "$hardened"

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

((failures == 0))
