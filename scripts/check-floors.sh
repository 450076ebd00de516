#!/usr/bin/env bash
# Holds the engine's floors and the front ends' bounds: a file in core/<floor>/
# includes only core/ files of its own floor or of those below it (base < format < files < layout < run), and nothing of
# the front ends; the picture's digest is filled by the layout alone. And the browser's file layer is the page's: core/ holds no JavaScript,
# links none and knows no page hook; only web/browser_files.js changes emscripten's file
# systems, carried by the engine's programs in one place, its layers in the order its
# top lists. Prints every breach; exits 1 if there is one.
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

# The picture's digest is a summary the layout fills: in the engine only the layout
# (and the digest's own PictureDigest::of, from a kept report) notes blocks and images in
# it; the run and the front ends read it. The picture's own headers (its painter, axis
# and parts) are the picture's: outside core/run/picture*.cpp, picture.hpp and
# picture_svg.hpp are what there is to include.
while IFS= read -r line; do
  echo "${line}: fills the picture's digest outside the layout"
  status=1
done < <(git grep -nE '\.(addDamaged|setImage)\(' -- core ':!core/layout/' ':!core/base/picture_digest.cpp' || true)
while IFS= read -r line; do
  echo "${line}: includes one of the picture's own headers"
  status=1
done < <(git grep -nE '#[[:space:]]*include[[:space:]]*"core/run/picture_(painter|axis|parts)\.hpp"' -- \
           ':!core/run/picture*.cpp' ':!core/run/picture_*.hpp' || true)

# The engine's side: no script, no script linked in, no hook into the page.
while IFS= read -r file; do
  echo "$file: JavaScript in the engine (the browser's file layer is web/browser_files.js)"
  status=1
done < <(git ls-files 'core/*.js' 'core/*.mjs' 'core/*.cjs')
while IFS= read -r line; do
  echo "core/${line}: the engine links a script into its programs"
  status=1
done < <(cd core && git grep -nE -e '--(pre|post)-js|--js-library|\.js\b' -- '*CMakeLists.txt' '*.cmake' || true)
while IFS= read -r line; do
  echo "${line}: a hook into the page in the engine"
  status=1
done < <(git grep -nE 'EM_JS|EM_ASM|emscripten/|Module\[|MEMFS|WORKERFS' -- core || true)

# The page's side: emscripten's file systems changed in browser_files.js alone (beyond
# mounting the chosen file, nothing else in the page touches their operations), ...
layer=web/browser_files.js
while IFS= read -r line; do
  echo "${line}: changes emscripten's file systems outside $layer"
  status=1
done < <(git grep -nE '\b(FS|MEMFS|WORKERFS)\.[A-Za-z_$.]+\s*=[^=]|\bMEMFS\b|\bWORKERFS\.|_ops\b|\bops_table\b|expandFileStorage' \
           -- 'web/*.js' 'web/*.html' ":!$layer" | grep -vE '^[^:]*:[0-9]+:\s*//' || true)
# ... loaded only as the --pre-js of the one target the engine's browser programs link,
# never as a script of the site's own ...
loads=$(git grep -nE -e '-(pre|post)-js|--js-library' -- '*CMakeLists.txt' '*.cmake' | grep 'browser_files' || true)
if [[ $(grep -c . <<<"$loads") != 1 || $loads != "web/CMakeLists.txt:"*"--pre-js"* ]]; then
  echo "$layer: linked elsewhere than as the one --pre-js of drelvik_browser_files:"
  echo "$loads"
  status=1
fi
while IFS= read -r line; do
  echo "${line}: $layer loaded by the site itself"
  status=1
done < <(git grep -nE '(importScripts|src=|import\b|set\(page_files).*browser_files' -- web || true)
# ... with its layers installed in the order its top lists.
listed=$(sed -n 's|^//   [0-9]*\. \([a-z-]*\):.*|\1|p' "$layer" | paste -sd' ')
installed=$(sed -n 's|^  // [0-9]*\. \([a-z-]*\)[.:].*|\1|p' "$layer" | paste -sd' ')
if [[ -z $listed || $listed != "$installed" ]]; then
  echo "$layer: layers listed at its top ($listed) are not those installed, in order ($installed)"
  status=1
fi

# The front ends: each includes core/ and its own files, never another's; the Win32
# window shares only the window-neutral headers of ui/ (the design table, the error
# box's text, the log's store, the run on its own thread, the command line's and the drop's
# rules), which include nothing of Qt.
shared_ui='ui/form_layout.hpp ui/error_box_text.hpp ui/log_lines.hpp ui/window_run.hpp ui/start_command.hpp ui/file_drop_rule.hpp'
frontend() {
  case $1 in
    cli/*) echo cli ;; python/*) echo python ;; web/*) echo web ;; ui/win32/*) echo win32 ;;
    ui/*) echo qt ;; *) echo other ;;
  esac
}
while IFS= read -r file; do
  own=$(frontend "$file")
  while IFS= read -r included; do
    case $included in
      cli/* | python/* | web/* | ui/*) ;;
      *) continue ;;
    esac
    theirs=$(frontend "$included")
    [[ $theirs == "$own" ]] && continue
    if [[ $own == win32 && " $shared_ui " == *" $included "* ]]; then continue; fi
    echo "$file: includes $included, a part of another front end"
    status=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'cli/*.cpp' 'cli/*.hpp' 'python/*.cpp' 'python/*.hpp' 'web/*.cpp' \
           'ui/*.cpp' 'ui/*.hpp' 'ui/*.h')
for header in $shared_ui; do
  while IFS= read -r line; do
    echo "$header: $line (shared by both windows, it includes nothing of Qt or of either window)"
    status=1
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q|ui/)' "$header" || true)
done

(( status == 0 )) && echo "core: every include stays on its floor or below; the layout alone fills the picture's digest; the browser's file layer is web/browser_files.js alone; front ends include none of another's"
exit "$status"
