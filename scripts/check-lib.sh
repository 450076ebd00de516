# shellcheck shell=bash
# The checks of an installed package (scripts/check-package.sh, scripts/check-wheel.sh):
# each prints ok or FAIL with what it found; the script ends with ((failures == 0)).
# Sourced, not run.

failures=0
check() {  # check WHAT EXPECTED FOUND
  if [[ $2 == "$3" ]]; then
    echo "ok:   $1: $3"
  else
    echo "FAIL: $1: expected '$2', found '$3'"
    failures=$((failures + 1))
  fi
}
