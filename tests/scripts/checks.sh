# The script tests' checks, sourced: a failed check is reported and counted, and the test goes on
# so that one run shows every failure.
failures=0
check() {  # check CASE DESCRIPTION COMMAND...
  local name=$1 what=$2
  shift 2
  if ! "$@"; then
    echo "FAIL $name: $what" >&2
    failures=$((failures + 1))
  fi
}
finish() {  # finish TEST: exits 1 if any check failed, saying how many.
  if ((failures)); then
    echo "$1: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$1: all checks passed"
}
