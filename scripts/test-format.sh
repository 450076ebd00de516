#!/usr/bin/env bash
# The Kaitai Struct description of the BABE format (docs/format/babe.ksy), compiled
# with the pinned compiler and held against DRELVIK_CLI on generated flash and loader
# files. SEED, when given, picks other files than the fixed default.
#
#   scripts/test-format.sh DRELVIK_CLI [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
cli="$(realpath "${1:?usage: $0 DRELVIK_CLI [SEED]}")"

(cd tests/format && npm ci --no-audit --no-fund --loglevel=error)
node tests/format/check_ksy.mjs "$cli" ${2:+"$2"}
