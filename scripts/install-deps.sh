#!/usr/bin/env bash
# Installs the Debian packages that building and testing Drelvik needs, only those missing.
#   --windows  also the mingw-w64 cross compiler, Wine and its fonts (MS Sans Serif for the
#              native window), for the Windows build and its tests
#   --screenshots  also Xvfb, xdotool and ImageMagick, for scripts/screenshot-qt.sh and
#              scripts/screenshot-windows.sh
#   --web      also emscripten, for the browser build, and Chromium and Firefox ESR (with
#              Node.js and npm where the machine has no node), for the page's tests
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  # The Python module, its tests and the Dask example.
  pybind11-dev python3-dev python3-pytest python3-jsonschema python3-distributed python3-tqdm
  # The wheel (scripts/check-wheel.sh): its build backend and build front end, the virtual
  # environment it is installed into, and mypy, which reads its types there.
  python3-setuptools python3-wheel python3-pybind11 python3-build python3-venv python3-mypy
  clang libclang-rt-14-dev
  qt6-base-dev fonts-dejavu-core
  strace clang-format-14
  # The Debian package (dpkg-shlibdeps) and the desktop files' checks.
  dpkg-dev desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl
  # hardening-check, for the installed programs' hardening.
  devscripts
  # objcopy and readelf (binutils), srec_cmp and srec_cat (srecord) and eu-elflint
  # (elfutils), which read back the ELF, Intel HEX and S-record outputs in
  # tests/cli/formats_test.cpp; objdump for every target binutils has (binutils-multiarch)
  # and the AVR and Xtensa ones, which disassemble its ELF files of each machine name.
  binutils srecord elfutils binutils-multiarch binutils-avr binutils-xtensa-lx106
  # rsvg-convert, which draws drelvik-cli's pictures for tests/python/test_picture_cli.py.
  librsvg2-bin
  # stress-ng, which loads the machine in scripts/repeat-tests.sh's flake hunts.
  stress-ng
)
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine nsis)
web_packages=(emscripten chromium firefox-esr)
screenshot_packages=(xvfb xdotool imagemagick)
for option in "$@"; do
  case $option in
    --windows) packages+=("${windows_packages[@]}") ;;
    --screenshots) packages+=("${screenshot_packages[@]}") ;;
    --web)
      packages+=("${web_packages[@]}")
      command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
      ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
if [[ ${DRELVIK_DEPS_EXTRA:-} ]]; then
  read -r -a extra <<<"$DRELVIK_DEPS_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
(( ${#missing[@]} == 0 )) && exit 0

echo "Installing: ${missing[*]}"
sudo=()
(( EUID == 0 )) || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
