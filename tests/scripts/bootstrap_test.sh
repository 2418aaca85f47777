#!/usr/bin/env bash
# scripts/bootstrap's package steps on a fake machine: dpkg-query, apt-get, npm, id and sudo are
# stubs on a PATH that has nothing else but the few tools the script needs, so each case decides
# who runs it, whether sudo exists, which packages are missing, whether apt-get fails and what the
# npm trees hold. ONNX Runtime is laid out as already fetched.
# Usage: bootstrap_test.sh REPO_ROOT
set -uo pipefail

repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/checks.sh"

# A checkout with nothing left to fetch.
checkout=$work/checkout
mkdir -p "$checkout/scripts" "$checkout/build/_deps/ort/usr/include/onnxruntime"
cp "$repo/scripts/bootstrap" "$checkout/scripts/"
touch "$checkout/build/_deps/ort/usr/include/onnxruntime/onnxruntime_cxx_api.h" \
  "$checkout/build/_deps/libonnxruntime.so.1.21.0"

# npm trees. A pin is NAME@VERSION, NAME@VERSION? for an optional package of another platform.
lockfile() {  # lockfile PIN...: a lock file (or npm's record of a tree) pinning PIN...
  local pin name version optional entries=""
  for pin in "$@"; do
    name=${pin%@*} version=${pin#*@} optional=""
    [[ $version == *\? ]] && version=${version%\?} optional=', "optional": true'
    entries+=$(printf ', "node_modules/%s": {"version": "%s", "integrity": "sha512-%s-%s"%s}' \
      "$name" "$version" "$name" "$version" "$optional")
  done
  echo "{\"lockfileVersion\": 3, \"packages\": {\"\": {\"name\": \"t\"}$entries}}"
}
# tree DIR LOCK RECORD DIRS LOCK_DATE: DIR's lock file pins LOCK, npm's record of node_modules
# pins RECORD ("-": no record), node_modules holds the packages DIRS, and the lock file is
# "newer" or "older" than the record.
tree() {
  local dir=$checkout/$1 name pins
  rm -rf "$dir" && mkdir -p "$dir/node_modules"
  read -ra pins <<<"$2"
  lockfile "${pins[@]}" >"$dir/package-lock.json"
  if [[ $3 != - ]]; then
    read -ra pins <<<"$3"
    lockfile "${pins[@]}" >"$dir/node_modules/.package-lock.json"
  fi
  for name in $4; do
    mkdir -p "$dir/node_modules/$name" && echo '{}' >"$dir/node_modules/$name/package.json"
  done
  if [[ $5 == older ]]; then
    touch -d 2001-01-01 "$dir/package-lock.json"
  elif [[ -f $dir/node_modules/.package-lock.json ]]; then
    touch -d 2001-01-01 "$dir/node_modules/.package-lock.json"
  fi
}
# Both trees as a checkout leaves them: installed, and the lock files dated after the install.
installed_trees() {
  tree tests/tokenizer-oracle "a@1.0.0" "a@1.0.0" "a" newer
  tree tests/e2e/browser "a@1.0.0" "a@1.0.0" "a" newer
}
installed_trees

# The real tools the script uses besides the stubs.
tools=$work/tools
mkdir -p "$tools"
for tool in bash env dirname grep mkdir cat node; do
  ln -s "$(command -v "$tool")" "$tools/$tool"
done

# Stubs: dpkg-query reports every package in $FAKE_MISSING as absent; apt-get and sudo append
# their command line to $LOG, and apt-get fails the subcommands in $FAKE_APT_FAILS; npm ci logs
# its folder and records the tree its lock pins; id -u prints $FAKE_UID.
stubs=$work/stubs
mkdir -p "$stubs"
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/bash
shift 2  # -W -f=FORMAT
status=0
for package; do
  if [[ " $FAKE_MISSING " == *" $package "* ]]; then
    echo "dpkg-query: no packages found matching $package" >&2
    status=1
  else
    echo "$package install ok installed"
  fi
done
exit $status
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$LOG"
for failing in $FAKE_APT_FAILS; do [[ " $* " == *" $failing "* ]] && exit 100; done
exit 0
EOF
cat >"$stubs/npm" <<'EOF'
#!/bin/bash
echo "npm $* in ${PWD#"$CHECKOUT"/}" >>"$LOG"
cat package-lock.json >node_modules/.package-lock.json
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
# $FAKE_APT_FAILS passes through.
run() {
  local name=$1 uid=$2 with_sudo=$3 missing=$4 arg=${5:-}
  log=$work/$name.log
  err=$work/$name.err
  : >"$log"
  local path=$stubs:$tools
  [[ $with_sudo == yes ]] && path=$sudo_stubs:$path
  env -i PATH="$path" LOG="$log" CHECKOUT="$checkout" FAKE_UID="$uid" FAKE_MISSING="$missing" \
    FAKE_APT_FAILS="${FAKE_APT_FAILS:-}" bash "$checkout/scripts/bootstrap" $arg 2>"$err"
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

# Nothing missing: nothing installed, whoever runs it, and every step says it fetched nothing.
run installed 1000 no ""
check installed "succeeds" test "$status" = 0
check installed "runs no apt-get" not_logged "apt-get"
check installed "runs no npm" not_logged "npm"
for what in "Debian packages" "ONNX Runtime headers" "ONNX Runtime library" \
  "test-only npm trees"; do
  check installed "reports that $what fetched nothing, with its time" \
    said "^bootstrap: $what: fetched nothing, .* ([0-9]*\.[0-9] s)$"
done

# A failed apt-get update (an index of an add-on, say) leaves the install to decide.
FAKE_APT_FAILS=update run update_fails 0 no "libgtest-dev"
check update_fails "succeeds when the install does" test "$status" = 0
check update_fails "installs" logged "^apt-get install .* libgtest-dev$"
check update_fails "says the update reported errors" said "apt-get update reported errors"
check update_fails "reports what it fetched" \
  said "^bootstrap: Debian packages: fetched the package lists and libgtest-dev ("
FAKE_APT_FAILS="update install" run install_fails 0 no "libgtest-dev"
check install_fails "fails" test "$status" = 1
check install_fails "names the install, after the failed update" \
  said "FAILED at step: apt-get install libgtest-dev (after apt-get update reported errors)$"
FAKE_APT_FAILS=install run install_fails_alone 0 no "libgtest-dev"
check install_fails_alone "fails" test "$status" = 1
check install_fails_alone "names the install alone" \
  said "FAILED at step: apt-get install libgtest-dev$"

# The window tests' window manager and pointer are test packages.
run test_list 0 no "openbox libxtst-dev"
check test_list "succeeds" test "$status" = 0
check test_list "installs the window manager and XTest" \
  logged "^apt-get install -y -q --no-install-recommends openbox libxtst-dev$"

# The run list leaves the test packages out.
run run_list 0 no "libwebkit2gtk-4.1-dev libgtest-dev chromium openbox" --run
check run_list "succeeds" test "$status" = 0
check run_list "installs only what running needs" \
  logged "^apt-get install -y -q --no-install-recommends libwebkit2gtk-4.1-dev$"
run run_list_complete 1000 no "libgtest-dev chromium" --run
check run_list_complete "needs nothing when only test packages are missing" test "$status" = 0

# An npm tree is installed again exactly when node_modules differs from what the lock pins,
# whatever the files' dates say (a checkout gives the lock file a new date).
#    case               lock pins          npm's record       in node_modules  lock is  npm ci
while read -r name lock record dirs lock_date expected; do
  installed_trees
  tree tests/e2e/browser "${lock//,/ }" "${record//,/ }" "${dirs//,/ }" "$lock_date"
  run "npm_$name" 1000 no ""
  check "npm_$name" "succeeds" test "$status" = 0
  check "npm_$name" "leaves the matching tree alone" not_logged "in tests/tokenizer-oracle$"
  if [[ $expected == yes ]]; then
    check "npm_$name" "installs the tree" logged "^npm ci .* in tests/e2e/browser$"
    pinned=${lock//[!,]/}
    check "npm_$name" "reports what it fetched" said "^bootstrap: test-only npm trees: fetched \
$((${#pinned} + 1)) npm packages into tests/e2e/browser/node_modules ("
  else
    check "npm_$name" "fetches nothing" not_logged "npm"
  fi
done <<'EOF'
  same_pins          a@1.0.0            a@1.0.0            a                newer    no
  other_platform     a@1.0.0,b@2.0.0?   a@1.0.0            a                newer    no
  version_changed    a@1.0.1            a@1.0.0            a                older    yes
  fresh_clone        a@1.0.0            -                  ,                older    yes
  pin_added          a@1.0.0,c@3.0.0    a@1.0.0            a                older    yes
  pin_removed        a@1.0.0            a@1.0.0,c@3.0.0    a,c              older    yes
  package_dir_gone   a@1.0.0,c@3.0.0    a@1.0.0,c@3.0.0    a                older    yes
EOF

finish bootstrap_test
