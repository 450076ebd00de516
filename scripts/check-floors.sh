#!/usr/bin/env bash
# Holds the engine's floors: a file in core/<floor>/ includes only core/ files of its
# own floor or of those below it (base < format < files < layout < run), and nothing of
# the front ends. Prints every include that runs back up; exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case $1 in
    base) echo 1 ;; format) echo 2 ;; files) echo 3 ;; layout) echo 4 ;; run) echo 5 ;;
    *) echo 0 ;;
  esac
}

status=0
while IFS= read -r file; do
  floor=${file#core/}
  floor=${floor%%/*}
  own=$(rank "$floor")
  if (( own == 0 )); then
    echo "$file: not in a floor's folder (base, format, files, layout, run)"
    status=1
    continue
  fi
  while IFS= read -r included; do
    case $included in
      core/*/*)
        target=${included#core/}
        target=${target%%/*}
        if (( $(rank "$target") == 0 || $(rank "$target") > own )); then
          echo "$file: includes $included, above its floor ($floor)"
          status=1
        fi
        ;;
      cli/* | ui/* | web/* | python/* | Q*)
        echo "$file: includes $included, which is no part of the engine"
        status=1
        ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^">]*\)[">].*/\1/p' "$file")
done < <(git ls-files 'core/*.cpp' 'core/*.hpp' 'core/*.h' 'core/*.in')
(( status == 0 )) && echo "core: every include stays on its floor or below"
exit "$status"
