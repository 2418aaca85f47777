#!/usr/bin/env bash
# scripts/bootstrap's package step on a fake machine: dpkg-query, apt-get, id and sudo are stubs
# on a PATH that has nothing else but the few tools the script needs, so each case decides who
# runs it, whether sudo exists and which packages are missing. ONNX Runtime and the npm trees are
# laid out as already fetched, so only the package step does anything.
# Usage: bootstrap_test.sh REPO_ROOT
set -uo pipefail

repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # check CASE DESCRIPTION COMMAND...
  local name=$1 what=$2
  shift 2
  if ! "$@"; then
    echo "FAIL $name: $what" >&2
    failures=$((failures + 1))
  fi
}

# A checkout with nothing left to fetch.
checkout=$work/checkout
mkdir -p "$checkout/scripts" "$checkout/build/_deps/ort/usr/include/onnxruntime"
cp "$repo/scripts/bootstrap" "$checkout/scripts/"
touch "$checkout/build/_deps/ort/usr/include/onnxruntime/onnxruntime_cxx_api.h" \
  "$checkout/build/_deps/libonnxruntime.so.1.21.0"
for tree in tests/tokenizer-oracle tests/e2e/browser; do
  mkdir -p "$checkout/$tree/node_modules"
  touch -d '2001-01-01' "$checkout/$tree/package-lock.json"
  touch "$checkout/$tree/node_modules/.package-lock.json"
done

# The real tools the script uses besides the stubs.
tools=$work/tools
mkdir -p "$tools"
for tool in bash env dirname grep mkdir cat; do ln -s "$(command -v "$tool")" "$tools/$tool"; done

# Stubs: dpkg-query reports every package in $FAKE_MISSING as absent; apt-get and sudo append
# their command line to $LOG; id -u prints $FAKE_UID.
stubs=$work/stubs
mkdir -p "$stubs"
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/bash
package=${!#}
for missing in $FAKE_MISSING; do [[ $missing == "$package" ]] && exit 1; done
printf 'install ok installed'
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$LOG"
EOF
cat >"$stubs/id" <<'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
chmod +x "$stubs"/*
sudo_stubs=$work/sudo
mkdir -p "$sudo_stubs"
cat >"$sudo_stubs/sudo" <<'EOF'
#!/bin/bash
echo "sudo $*" >>"$LOG"
exec "$@"
EOF
chmod +x "$sudo_stubs/sudo"

# run CASE UID WITH_SUDO MISSING [ARG]: runs the script; leaves its status, stderr and log.
run() {
  local name=$1 uid=$2 with_sudo=$3 missing=$4 arg=${5:-}
  log=$work/$name.log
  err=$work/$name.err
  : >"$log"
  local path=$stubs:$tools
  [[ $with_sudo == yes ]] && path=$sudo_stubs:$path
  env -i PATH="$path" LOG="$log" FAKE_UID="$uid" FAKE_MISSING="$missing" \
    bash "$checkout/scripts/bootstrap" $arg 2>"$err"
  status=$?
}
logged() { grep -q -- "$1" "$log"; }
not_logged() { ! grep -q -- "$1" "$log"; }
said() { grep -q -- "$1" "$err"; }

# Root installs the missing packages itself.
run root 0 no "libgtest-dev libwebkit2gtk-4.1-dev"
check root "succeeds" test "$status" = 0
check root "updates the package lists" logged "^apt-get update"
check root "installs exactly what is missing" \
  logged "^apt-get install -y -q --no-install-recommends libwebkit2gtk-4.1-dev libgtest-dev$"
check root "does not use sudo" not_logged "^sudo"

# Another user goes through sudo for both apt-get calls.
run sudo_user 1000 yes "libgtest-dev"
check sudo_user "succeeds" test "$status" = 0
check sudo_user "updates through sudo" logged "^sudo env DEBIAN_FRONTEND=noninteractive apt-get update"
check sudo_user "installs through sudo" logged "^sudo env DEBIAN_FRONTEND=noninteractive apt-get install .* libgtest-dev$"

# Without sudo it stops before apt-get and names every missing package.
run plain_user 1000 no "cmake libgtest-dev"
check plain_user "fails" test "$status" = 1
check plain_user "runs no apt-get" not_logged "apt-get"
check plain_user "says root is needed" said "needs root, and there is no sudo"
check plain_user "lists the packages" said "apt-get install --no-install-recommends cmake libgtest-dev$"

# Nothing missing: nothing installed, whoever runs it.
run installed 1000 no ""
check installed "succeeds" test "$status" = 0
check installed "runs no apt-get" not_logged "apt-get"

# The run list leaves the test packages out.
run run_list 0 no "libwebkit2gtk-4.1-dev libgtest-dev chromium" --run
check run_list "succeeds" test "$status" = 0
check run_list "installs only what running needs" \
  logged "^apt-get install -y -q --no-install-recommends libwebkit2gtk-4.1-dev$"
run run_list_complete 1000 no "libgtest-dev chromium" --run
check run_list_complete "needs nothing when only test packages are missing" test "$status" = 0

if ((failures)); then
  echo "bootstrap_test: $failures check(s) failed" >&2
  exit 1
fi
echo "bootstrap_test: all checks passed"
