#!/usr/bin/env bash
# Builds tests/consumer, a C++ user's program, against an installed engine with
# find_package(Drelvik), and runs it. The package must be found under the install prefix,
# the program must print the engine's version, and its log and image must be those that
# REFERENCE_DRELVIK_CLI writes for the same flash file. The engine is either installed
# from BUILD_DIR (its dev component) into WORK_DIR/prefix first, or already installed
# under PREFIX (/usr: the drelvik-dev package, found without a prefix path). WORK_DIR is
# made afresh and removed again when every check passed. Further
# arguments go to the consumer's configure step (compiler, flags).
#
#   scripts/check-consumer.sh --install BUILD_DIR | --installed PREFIX
#                             WORK_DIR VERSION REFERENCE_DRELVIK_CLI [CMAKE_ARG...]
set -euo pipefail
usage="usage: $0 --install BUILD_DIR | --installed PREFIX WORK_DIR VERSION REFERENCE_DRELVIK_CLI [CMAKE_ARG...]"
source_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/consumer"
cmake=${CMAKE:-cmake}

mode=${1:?$usage}
from=${2:?$usage}
work=${3:?$usage}
version=${4:?$usage}
reference_cli="$(realpath "${5:?$usage}")"
shift 5

rm -rf "$work"
mkdir -p "$work/run" "$work/reference"
work="$(realpath "$work")"
case $mode in
  --install)
    prefix="$work/prefix"
    "$cmake" --install "$from" --prefix "$prefix" --component dev >"$work/install.log"
    prefix_args=(-DCMAKE_PREFIX_PATH="$prefix")
    ;;
  --installed)
    prefix="$(realpath "$from")"
    prefix_args=()
    [[ $prefix == /usr ]] || prefix_args=(-DCMAKE_PREFIX_PATH="$prefix")
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac

fail() {
  echo "check-consumer.sh: $*" >&2
  exit 1
}

if ! "$cmake" -S "$source_dir" -B "$work/build" "${prefix_args[@]}" "$@" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  fail "the consumer project does not configure against $prefix"
fi
if ! "$cmake" --build "$work/build" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "the consumer project does not build against $prefix"
fi
found="$(sed -n 's/^Drelvik_DIR:PATH=//p' "$work/build/CMakeCache.txt")"
[[ $found == "$prefix"/* ]] || fail "find_package(Drelvik) found '$found', not the package under $prefix"

"$work/build/drelvik-consumer" "$work/run" >"$work/run.log" || fail "drelvik-consumer failed"
"$reference_cli" "$work/run/fw.mbn" "$work/reference/fw.raw" >"$work/reference.log"
[[ "$(head -n 1 "$work/run.log")" == "Drelvik $version" ]] ||
  fail "version: expected 'Drelvik $version', found '$(head -n 1 "$work/run.log")'"
diff -u "$work/reference.log" <(tail -n +2 "$work/run.log") >&2 ||
  fail "the log differs from drelvik-cli's"
cmp "$work/reference/fw.raw" "$work/run/fw.raw" || fail "the image differs from drelvik-cli's"
lines=$(($(wc -l <"$work/run.log") - 1))
# WORK_DIR goes once everything passed; a failure leaves it with its logs.
rm -rf "$work"
echo "check-consumer.sh: built against $found, ran: Drelvik $version, $lines log lines and the image as drelvik-cli writes them"
