#!/usr/bin/env bash
# A flake hunt: runs chosen tests ROUNDS times, the cores they run on kept busy by
# stress-ng beside them, and prints every test that ever failed with the round and the
# output of its first failure.
#
#   scripts/repeat-tests.sh [OPTIONS] [REGEX]
#     REGEX            the CTest tests to run (ctest -R), from the build folder (default:
#                      every test there)
#     --build DIR      the build folder (default build/ci); build/windows runs the Windows
#                      suite under Wine (WINEPREFIX is used, or a folder of the run's own)
#     --page BROWSERS  the page's suite instead (scripts/test-web.sh's run of
#                      tests/web/page_test.mjs, BROWSERS as chromium,firefox) against the
#                      programs of the build folder; build/web/site must be built
#     --rounds N       how many rounds (default 30)
#     --cores LIST     the cores the tests and the load are pinned to (taskset -c LIST;
#                      default the cores this shell may run on)
#     --no-load        no stress-ng beside the tests
#
# Examples: scripts/repeat-tests.sh 'dialog|form|picture_view|open_file'
#           scripts/repeat-tests.sh --cores 2,3 --rounds 10 '^python\.'
#           scripts/repeat-tests.sh --build build/windows --rounds 10
#           scripts/repeat-tests.sh --page chromium,firefox --rounds 5
# Exit status: 0 when no round failed, 1 when one did, 2 on a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/ci
rounds=30
cores=
load=1
page=
regex=
while (($#)); do
  case $1 in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --page) page=${2:?--page needs the browsers}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --cores) cores=${2:?--cores needs a list}; shift 2 ;;
    --no-load) load=; shift ;;
    -h | --help) sed -n '2,/^# Exit status/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "repeat-tests.sh: unknown option $1" >&2; exit 2 ;;
    *) regex=$1; shift ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "repeat-tests.sh: --rounds takes a count" >&2; exit 2; }
[[ -d $build ]] || { echo "repeat-tests.sh: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
[[ $cores ]] || cores=$(taskset -pc $$ | sed 's/.*: //')
pin=(taskset -c "$cores")
count=$("${pin[@]}" nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/drelvik-repeat.XXXXXX")
# The tests' temporary folders go inside the run's own, and what a failed round keeps for a
# look (the page's test keeps its gibibyte of files) goes before the next round.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
stress=
finish() {
  if [[ $stress ]]; then
    kill "$stress" 2>/dev/null || true
    wait "$stress" 2>/dev/null || true
  fi
  # Wine's server of the run's own prefix goes before its folder does.
  if [[ ${WINEPREFIX:-} == "$work"/* ]]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

if [[ $load ]]; then
  command -v stress-ng >/dev/null || { echo "repeat-tests.sh: stress-ng is missing (scripts/install-deps.sh)" >&2; exit 2; }
  "${pin[@]}" stress-ng --cpu "$count" --quiet &
  stress=$!
fi
if [[ -f $build/CMakeCache.txt ]] && grep -q '^CMAKE_TOOLCHAIN_FILE.*mingw' "$build/CMakeCache.txt"; then
  export WINEPREFIX="${WINEPREFIX:-$work/wineprefix}"
fi

# One round: its status, and in $work/round-N/ one file per failed test: its output.
run_round() {
  local out=$work/round-$1
  mkdir -p "$out/failed"
  if [[ $page ]]; then
    local site=$build/../web/site
    # Each failed check is a line "FAIL [browser] what", its detail on the lines after it.
    BROWSERS=$page "${pin[@]}" node tests/web/page_test.mjs "$site" "$build/cli/drelvik-cli" \
      "$build/tests/cli/drelvik_cli_samples" "$build/bench/drelvik-bench-gen" >"$out/log" 2>&1 &&
      return 0
    python3 - "$out" <<'EOF'
import pathlib, re, sys
out = pathlib.Path(sys.argv[1])
lines = (out / "log").read_text(errors="replace").splitlines()
starts = [i for i, line in enumerate(lines) if line.startswith("FAIL ")]
if not starts:
    (out / "failed" / "page_test.mjs").write_text("\n".join(lines[-40:]))
for n, i in enumerate(starts):
    end = next((j for j in range(i + 1, len(lines)) if not lines[j].startswith("  ")), len(lines))
    # A name in bytes a file system takes (a check names a file of up to 244 bytes).
    name = re.sub(r"[^\w.,()\[\] -]", "_", lines[i][5:]).encode()[:150].decode(errors="ignore")
    (out / "failed" / name).write_text("\n".join(lines[i:end]))
EOF
    return 1
  fi
  local filter=()
  [[ $regex ]] && filter=(-R "$regex")
  "${pin[@]}" ctest --test-dir "$build" "${filter[@]}" -j "$count" --output-junit "$out/junit.xml" \
    >"$out/log" 2>&1 && return 0
  python3 - "$out" <<'EOF'
import pathlib, re, sys, xml.etree.ElementTree as ET
out = pathlib.Path(sys.argv[1])
try:
    cases = ET.parse(out / "junit.xml").getroot().iter("testcase")
except (OSError, ET.ParseError):
    cases = []
found = False
for case in cases:
    if case.get("status") in ("run", "disabled", "notrun") and case.find("failure") is None:
        continue
    found = True
    text = case.findtext("system-out") or ""
    name = re.sub(r"[^\w.,()\[\] -]", "_", case.get("name")).encode()[:150].decode(errors="ignore")
    (out / "failed" / name).write_text(text)
if not found:
    (out / "failed" / "ctest").write_text((out / "log").read_text(errors="replace")[-4000:])
EOF
  return 1
}

what=${page:+"the page in $page"}
what=${what:-"CTest ${regex:-every test} in $build"}
echo "repeat-tests.sh: $what, $rounds rounds on cores $cores${load:+, loaded by stress-ng --cpu $count}"
failed_rounds=0
for ((round = 1; round <= rounds; round++)); do
  start=$SECONDS
  if run_round "$round"; then
    echo "round $round: passed ($((SECONDS - start)) s)"
  else
    failed_rounds=$((failed_rounds + 1))
    echo "round $round: FAILED ($((SECONDS - start)) s): $(ls "$work/round-$round/failed" | paste -sd ' ')"
  fi
  # What the round's tests left behind goes before the next round; their output stays.
  find "$TMPDIR" -mindepth 1 -delete
done

echo
echo "== $failed_rounds of $rounds rounds failed"
declare -A seen=()
for ((round = 1; round <= rounds; round++)); do
  for file in "$work/round-$round/failed"/*; do
    [[ -e $file ]] || continue
    name=$(basename "$file")
    [[ ${seen[$name]:-} ]] && continue
    seen[$name]=1
    times=$(ls "$work"/round-*/failed/"$name" 2>/dev/null | wc -l)
    echo
    echo "== $name: failed in $times of $rounds rounds; its first failure, round $round:"
    tail -n 60 "$file"
  done
done
((failed_rounds == 0))
