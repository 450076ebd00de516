#!/usr/bin/env bash
# Draws the pictures of docs/picture.md (docs/picture-*.svg) with drelvik-cli from the
# picture's sample files (a file with holes, an overlap and damaged blocks; a sparse 1.5 GiB
# image; an image past 0xFFFFFFFF), each with --map, so that nothing else is written.
#   bash scripts/draw-pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset ci >/dev/null
cmake --build --preset ci -j 2 --target drelvik-cli drelvik_cli_samples >/dev/null
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
build/ci/tests/cli/drelvik_cli_samples "$folder" >/dev/null
for name in damaged sparse wrapping; do
  build/ci/cli/drelvik-cli --map --picture "docs/picture-$name.svg" "$folder/picture-$name/$name.mbn" >/dev/null
  echo "docs/picture-$name.svg"
done
