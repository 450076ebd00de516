#!/usr/bin/env bash
# The Python package as a user outside Debian meets it: the source archive and the wheel
# built from it with `python3 -m build --no-isolation` (the wheel from the archive alone,
# so the archive is proved whole), the wheel installed into a fresh virtual environment
# without network, `import drelvik` there, the types mypy reads from it, the module's
# suite run against that installed copy (never the build folder's), and `pip uninstall`
# leaving the environment as it found it.
#
#   scripts/check-wheel.sh CI_BUILD_DIR
#
# CI_BUILD_DIR is the ci preset's build, whose drelvik-cli and generators the suite holds
# the module against. The environment sees Debian's packages (--system-site-packages):
# the suite runs on Debian's pytest, jsonschema and dask.distributed, which no index
# offers here; its own site-packages come first, so its drelvik is the one imported.
set -euo pipefail

(($# == 1)) || { echo "usage: $0 CI_BUILD_DIR" >&2; exit 2; }
ci_build="$(realpath "$1")"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
python=/usr/bin/python3

work="$(mktemp -d "${TMPDIR:-/tmp}/drelvik-wheel.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# shellcheck source=scripts/check-lib.sh
source "$source_dir/scripts/check-lib.sh"

echo "building: the source archive and the wheel from it"
# setuptools adds the files listed by an earlier build's SOURCES.txt to the archive's, so
# that a file MANIFEST.in no longer names would still be packed: that list goes first.
rm -rf "$source_dir/build/wheel/drelvik.egg-info"
(cd "$source_dir" && "$python" -m build --no-isolation --outdir "$work/dist") >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
wheels=("$work"/dist/drelvik-*.whl)
if ((${#wheels[@]} != 1)) || [[ ! -f ${wheels[0]} ]]; then
  echo "FAIL: no single wheel in dist/" >&2
  exit 1
fi
wheel=${wheels[0]}
echo "      $(basename "$wheel"), $(basename "$work"/dist/drelvik-*.tar.gz)"

# What the wheel holds: the module, both places of its stub, the example; no .pth file
# (which would put folders, the build's among them, on every run's path).
version="$("$ci_build/cli/drelvik-cli" --version | sed 's/^drelvik-cli //')"
listing="$("$python" -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$wheel")"
for file in drelvik.pyi drelvik-stubs/__init__.pyi drelvik-stubs/py.typed \
  drelvik-examples/convert_folder.py; do
  check "$file in the wheel" yes "$(grep -qxF "$file" <<<"$listing" && echo yes || echo no)"
done
check "the wheel's version" "drelvik-$version-" "$(basename "$wheel" | grep -o '^drelvik-[^-]*-')"
check "modules in the wheel" 1 "$(grep -Ec '^drelvik\.[^/]*\.(so|pyd)$' <<<"$listing")"
check ".pth files in the wheel" "" "$(grep -E '\.pth$' <<<"$listing" | tr '\n' ' ')"

venv="$work/venv"
"$python" -m venv --system-site-packages "$venv"
# pip's own first run writes its caches of byte code; the list is taken after it.
"$venv/bin/python" -m pip --version >/dev/null
(cd "$venv" && find . | LC_ALL=C sort) >"$work/before"
echo "installing into a fresh environment, without network"
"$venv/bin/python" -m pip install --no-index --no-deps --no-cache-dir "$wheel" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }

site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')"
# -I: neither PYTHONPATH nor the current folder nor the user's site-packages.
imported() { (cd "$work" && "$venv/bin/python" -I -c "import drelvik; print($1)" 2>&1); }
check "the folder drelvik is imported from" "$site" "$(imported 'drelvik.__file__.rsplit("/", 1)[0]')"
check "drelvik.__version__" "$version" "$(imported drelvik.__version__)"
check "the installed distribution's version" "$version" \
  "$(imported '__import__("importlib.metadata").metadata.version("drelvik")')"
example="$site/drelvik-examples/convert_folder.py"
check "the example installed" yes "$([[ -f $example ]] && echo yes || echo no)"

# mypy finds the types of the installed package: a wrong use is reported, a right one not.
cat >"$work/uses.py" <<'EOF'
import drelvik

report: drelvik.Report = drelvik.inspect("fw.mbn")
status: int = report.exit_status
EOF
printf 'import drelvik\nwrong: str = drelvik.inspect("fw.mbn").exit_status\n' >"$work/misuses.py"
mypy_run() {
  (cd "$work" && "$python" -m mypy --python-executable "$venv/bin/python" --no-incremental \
    --cache-dir=/dev/null --no-error-summary "$1" 2>&1)
}
check "mypy's errors on a right use" "" "$(mypy_run uses.py)"
check "mypy's errors on a wrong use" \
  'misuses.py:2: error: Incompatible types in assignment (expression has type "int", variable has type "str")  [assignment]' \
  "$(mypy_run misuses.py)"

echo "the module's suite against the installed copy"
suite_status=0
(cd "$work" && env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 \
  DRELVIK_MODULE_IN="$site" \
  DRELVIK_CLI="$ci_build/cli/drelvik-cli" \
  DRELVIK_SAMPLES="$ci_build/tests/cli/drelvik_cli_samples" \
  DRELVIK_SEEDS="$ci_build/fuzz/drelvik-fuzz-seeds" \
  DRELVIK_RENAME_SEAM="$ci_build/tests/python/libdrelvik_rename_seam.so" \
  DRELVIK_SOURCE="$source_dir" \
  DRELVIK_EXAMPLES="$(dirname "$example")" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/tests/python" \
  --ignore="$source_dir/tests/python/test_picture_cli.py") || suite_status=$?
check "the module's suite against the installed copy" 0 "$suite_status"

"$venv/bin/python" -m pip uninstall -y drelvik >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; exit 1; }
(cd "$venv" && find . | LC_ALL=C sort) >"$work/after"
check "what pip uninstall left in the environment" "" \
  "$(diff "$work/before" "$work/after" | grep '^[<>]' | tr '\n' ' ')"

((failures == 0))
