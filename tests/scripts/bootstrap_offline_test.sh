#!/usr/bin/env bash
# scripts/bootstrap with no network, in namespaces of its own (so as root):
# - the private Debian 13 list against a signed file:// archive made here, on a machine whose apt
#   configuration (a fake /etc/apt mounted over the real one) adds apt-file's Contents,
#   AppStream's DEP-11, a translation and a foreign architecture, each broken in that archive;
# - a second run in the real checkout on this set-up machine, read-only and traced: it passes
#   and makes no network call.
# Usage: bootstrap_offline_test.sh REPO_ROOT. Exits 77 (skipped) where namespaces are not allowed.
set -uo pipefail

repo=$(cd "$1" && pwd)
if [[ $(id -u) != 0 ]] || ! unshare -mn true 2>/dev/null; then
  echo "bootstrap_offline_test: needs root for mount and network namespaces; skipped" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt reads the archive as its _apt user

source "$(dirname "$0")/checks.sh"
said() { grep -q -- "$1" "$err"; }
not_in() { ! grep -q -- "$1" "$2"; }
matches() { [[ $1 =~ $2 ]]; }

arch=$(dpkg --print-architecture)
foreign=i386
[[ $arch == i386 ]] && foreign=amd64

# ---- A signed archive with the header package ------------------------------------------------
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg --batch -q --passphrase '' --quick-gen-key 'bootstrap test <test@localhost>' ed25519 sign never
gpg --batch -q --export >"$work/archive-key.gpg"

archive=$work/archive
dists=$archive/dists/trixie/main
package=$work/package
mkdir -p "$package/DEBIAN" "$package/usr/include/onnxruntime" "$archive/pool" \
  "$dists/binary-$arch" "$dists/i18n"
echo "// from the test archive" >"$package/usr/include/onnxruntime/onnxruntime_cxx_api.h"
cat >"$package/DEBIAN/control" <<EOF
Package: libonnxruntime-dev
Version: 1.21.0-1
Architecture: $arch
Maintainer: test <test@localhost>
Description: headers for the set-up test
EOF
dpkg-deb -Zgzip --build "$package" "$archive/pool/libonnxruntime-dev_1.21.0-1_$arch.deb" >/dev/null
(cd "$archive" && dpkg-scanpackages pool /dev/null 2>/dev/null) >"$dists/binary-$arch/Packages"
md5=$(md5sum <<<"headers")
printf 'Package: libonnxruntime-dev\nDescription-md5: %s\nDescription-en: headers\n\n' \
  "${md5%% *}" >"$dists/i18n/Translation-en"
echo "not the size the Release file says" >"$dists/Contents-$arch"
# index SIZE PATH: the Release line of PATH under main/, with SIZE, or the file's own size if "-".
index() {
  local file=$dists/$2 hash size=$1
  [[ -f $file ]] && hash=$(sha256sum <"$file") || hash=$(sha256sum </dev/null)
  [[ $size == - ]] && size=$(stat -c %s "$file")
  echo " ${hash%% *} $size main/$2"
}
{
  printf 'Suite: trixie\nCodename: trixie\nDate: %s\n' "$(date -Ru)"
  printf 'Architectures: %s %s\nComponents: main\nSHA256:\n' "$arch" "$foreign"
  index - "binary-$arch/Packages"
  index - i18n/Translation-en
  index 99999 "Contents-$arch"                # apt-file's, with a wrong size
  index 1234 "dep11/Components-$arch.yml"     # AppStream's, missing
  index 1234 "binary-$foreign/Packages"       # the foreign architecture's, missing
} >"$archive/dists/trixie/Release"
gpg --batch -q --clearsign -o "$archive/dists/trixie/InRelease" "$archive/dists/trixie/Release"

# ---- The machine's configuration, with the add-ons ---------------------------------------------
# apt.conf.d parts, and a foreign architecture added to dpkg (its admin folder holds the list).
parts=$work/parts
mkdir -p "$parts"
cat >"$parts/50apt-file.conf" <<'EOF'
Acquire::IndexTargets::deb::Contents-deb {
  MetaKey "$(COMPONENT)/Contents-$(ARCHITECTURE)";
  ShortDescription "Contents-$(ARCHITECTURE)";
  Description "$(RELEASE)/$(COMPONENT) $(ARCHITECTURE) Contents (deb)";
};
EOF
cat >"$parts/50appstream" <<'EOF'
Acquire::IndexTargets::deb::DEP-11 {
  MetaKey "$(COMPONENT)/dep11/Components-$(NATIVE_ARCHITECTURE).yml";
  ShortDescription "Components-$(NATIVE_ARCHITECTURE)";
  Description "$(RELEASE)/$(COMPONENT) $(NATIVE_ARCHITECTURE) DEP-11 Metadata";
  DefaultEnabled "true";
};
EOF
echo "APT::Architectures { \"$arch\"; \"$foreign\"; };" >"$parts/00multiarch"
multiarch_dpkg=$work/dpkg
mkdir -p "$multiarch_dpkg"
printf '%s\n' "$arch" "$foreign" >"$multiarch_dpkg/arch"
etc_apt=$work/etc-apt
mkdir -p "$etc_apt/apt.conf.d" "$etc_apt/sources.list.d"
echo 'Acquire::Languages { "en"; };' >"$etc_apt/apt.conf"
cat >"$etc_apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: file://$archive
Suites: bookworm
Components: main
EOF

# on_machine COMMAND...: runs COMMAND offline with the fake /etc/apt in place of the real one,
# and dpkg's admin folder $machine_dpkg if set.
on_machine() {
  unshare -mn env ${machine_dpkg:+DPKG_ADMINDIR="$machine_dpkg"} \
    bash -c 'mount --bind "$0" /etc/apt && exec "$@"' "$etc_apt" "$@"
}

# The fixture is worth something only if each add-on, read the way apt reads the machine's
# configuration, fails the update on this archive.
echo "deb [signed-by=$work/archive-key.gpg] file://$archive trixie main" >"$work/machine.list"
#   add-on             the index it adds
while read -r addon index; do
  rm -rf "$etc_apt"/apt.conf.d/* "$work/machine"
  machine_dpkg=""
  if [[ $addon == dpkg ]]; then
    machine_dpkg=$multiarch_dpkg
  else
    cp "$parts/$addon" "$etc_apt/apt.conf.d/"
  fi
  mkdir -p "$work"/machine/{lists/partial,cache/archives/partial,parts}
  err=$work/machine.err
  on_machine apt-get -o "Dir::Etc::sourcelist=$work/machine.list" \
    -o "Dir::Etc::sourceparts=$work/machine/parts" -o "Dir::State::Lists=$work/machine/lists" \
    -o "Dir::Cache=$work/machine/cache" -o Dir::State::status=/dev/null update >/dev/null 2>"$err"
  check "fixture_$addon" "fails an update that reads the machine's configuration" test $? != 0
  check "fixture_$addon" "through $index" said "Failed to fetch .*/$index"
done <<EOF
  50apt-file.conf      Contents-$arch
  50appstream          dep11/Components-$arch.yml
  00multiarch          binary-$foreign/Packages
  dpkg                 binary-$foreign/Packages
EOF
# From here on, the machine has them all.
cp "$parts"/* "$etc_apt/apt.conf.d/"
machine_dpkg=$multiarch_dpkg

# ---- The private list ------------------------------------------------------------------------
# A checkout that only lacks the headers; every Debian package counts as installed.
checkout=$work/checkout
deps=$checkout/build/_deps
mkdir -p "$checkout/scripts" "$deps" "$work/stubs"
cp "$repo/scripts/bootstrap" "$checkout/scripts/"
touch "$deps/libonnxruntime.so.1.21.0"
cat >"$work/stubs/dpkg-query" <<'EOF'
#!/bin/bash
shift 2  # -W -f=FORMAT
printf '%s install ok installed\n' "$@"
EOF
chmod +x "$work/stubs/dpkg-query"

# How the step finds the archive and its key: given both, or the archive from the machine's
# sources; with a keyring that did not sign the archive it must fail.
#   case            VORN_BOOTSTRAP_ARCHIVE   VORN_BOOTSTRAP_KEYRING                        passes
while read -r name archive_uri keyring passes; do
  rm -rf "$deps/ort" "$deps/apt-trixie" "$deps"/*.deb
  err=$work/$name.err
  [[ $archive_uri == - ]] && archive_uri=""
  on_machine env PATH="$work/stubs:$PATH" VORN_BOOTSTRAP_ARCHIVE="$archive_uri" \
    VORN_BOOTSTRAP_KEYRING="$keyring" bash "$checkout/scripts/bootstrap" --run >/dev/null 2>"$err"
  status=$?
  if [[ $passes == no ]]; then
    check "$name" "fails" test "$status" = 1
    check "$name" "names the update" \
      said "FAILED at step: apt-get update of the private trixie list"
    check "$name" "unpacks nothing" test ! -e "$deps/ort"
    continue
  fi
  check "$name" "passes" test "$status" = 0
  check "$name" "unpacks the headers" \
    grep -q "from the test archive" "$deps/ort/usr/include/onnxruntime/onnxruntime_cxx_api.h"
  fetched=$(cd "$deps/apt-trixie/lists" && ls -d ./*_* 2>/dev/null | sed 's/.*_dists_trixie_//')
  check "$name" "fetches only the InRelease and the Packages index (got: ${fetched//$'\n'/ })" \
    matches "$fetched" "^InRelease"$'\n'"main_binary-${arch}_Packages(\.[a-z0-9]+)?$"
  check "$name" "reports what it fetched, with its time" said "^bootstrap: ONNX Runtime headers: \
fetched InRelease ([0-9.KMG]*B), main_binary-${arch}_Packages[.a-z0-9]* ([0-9.KMG]*B), \
libonnxruntime-dev_1.21.0-1_$arch.deb ([0-9.KMG]*B) ([0-9]*\.[0-9] s)$"
done <<EOF
  given           file://$archive          $work/archive-key.gpg                         yes
  from_sources    -                        $work/archive-key.gpg                         yes
  wrong_key       file://$archive          /usr/share/keyrings/debian-archive-keyring.gpg no
EOF

# ---- A second run on this set-up machine -----------------------------------------------------
# The real checkout, read-only, so that a step that would fetch fails instead of changing it.
for arg in --run ""; do
  name="second_run${arg:+_run}"
  err=$work/$name.err trace=$work/$name.trace
  unshare -mn bash -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' \
    "$repo" strace --seccomp-bpf -f -qq -e trace=connect,sendto,sendmsg -o "$trace" \
    bash "$repo/scripts/bootstrap" $arg 2>"$err"
  check "$name" "passes offline" test $? = 0
  check "$name" "makes no network call" not_in AF_INET "$trace"
  steps=$(grep -c '^bootstrap: [^:]*: ' "$err")
  check "$name" "reports every step" test "$steps" = "$([[ -n $arg ]] && echo 3 || echo 4)"
  check "$name" "fetches nothing in any step" \
    test "$(grep -c '^bootstrap: [^:]*: fetched nothing, ' "$err")" = "$steps"
done

finish bootstrap_offline_test
