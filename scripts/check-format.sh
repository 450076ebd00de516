#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says; lists every file
# clang-format would change and fails if there is one. `clang-format-14 -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- core cli ui web python tests fuzz bench |
  grep -E '\.(cpp|hpp|h|cc|cxx|hxx)$')
clang-format-14 --dry-run --Werror "${files[@]}"
echo "check-format.sh: ${#files[@]} files formatted"
