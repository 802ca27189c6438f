#!/usr/bin/env bash
# scripts/setup and then scripts/package on a fresh Debian 12, as a new user
# would run them: a clone of this checkout's HEAD in a copy of a minbase
# debootstrap root (made once, kept in the build folder), with nothing
# installed by hand. scripts/setup alone must install what the build needs,
# say what it does, leave the system's rabbitmq-server disabled, and say
# nothing when run again; scripts/setup --for-tests adds the rest; both
# packages must come out. The packages and the size of /usr after each part
# are reported.
# Needs root, network and minutes: it runs only with ZANTHIC_TEST_DEBIAN=1.
# environment: ZANTHIC_DEBIAN_MIRROR (default http://deb.debian.org/debian),
#              ZANTHIC_PACKAGE_JOBS (build jobs, default 6)
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/debian_root.sh"
[[ ${ZANTHIC_TEST_DEBIAN:-0} == 1 ]] \
  || skip "set ZANTHIC_TEST_DEBIAN=1 to run scripts/setup and scripts/package in a Debian 12 root"
[[ $(id -u) -eq 0 ]] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null || skip "no debootstrap (scripts/setup installs it)"
W=$E2E_WORK
root=$W/root
debian_root "$root"
git clone -q "$ZANTHIC_ROOT" "$root/src/zanthic"
say "cloned $(git -C "$root/src/zanthic" log --oneline -1)"
# in_root LOG COMMAND: COMMAND in the root's clone, its output in LOG.
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  ZANTHIC_E2E_MARK="$ZANTHIC_E2E_MARK" bash -c "cd /src/zanthic && $2" >"$1" 2>&1; }
# installed_size: the packages installed in the root, and the size of its /usr and apt cache.
installed_size() {
  # shellcheck disable=SC2016  # dpkg-query's format
  echo "$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii') packages," \
    "/usr $(du -sxm "$root/usr" | cut -f1) MB, apt cache $(du -sxm "$root/var/cache/apt" | cut -f1) MB"
}
say "fresh root: $(installed_size)"
t0=$SECONDS
check "scripts/setup installs what the demo needs on a fresh root" in_root "$W/setup.log" scripts/setup
say "scripts/setup took $(( SECONDS - t0 )) s; then $(installed_size)"
check "scripts/setup says what it does" grep -q '^setup: installing' "$W/setup.log"
check "scripts/setup shows the install's progress" grep -q '^setup: unpacking and configuring, [0-9]* %' "$W/setup.log"
# shellcheck disable=SC2016  # expanded by eval
check "the system's rabbitmq-server does not start at boot" \
  eval '! compgen -G "$root/etc/rc[2-5].d/S*rabbitmq-server" >/dev/null'
check "scripts/setup run again succeeds" in_root "$W/setup-again.log" scripts/setup
check "scripts/setup run again says nothing" test ! -s "$W/setup-again.log"
check "the build configures with what scripts/setup installed" \
  in_root "$W/configure.log" "cmake -S . -B build/demo-configure"
t0=$SECONDS
check "scripts/setup --for-tests installs the rest" in_root "$W/setup-tests.log" "scripts/setup --for-tests"
say "scripts/setup --for-tests took $(( SECONDS - t0 )) s; then $(installed_size)"
t0=$SECONDS
check "scripts/package then makes the packages" \
  in_root "$W/package.log" "scripts/package --jobs ${ZANTHIC_PACKAGE_JOBS:-6}"
say "scripts/package took $(( SECONDS - t0 )) s"
for deb in zanthic zanthic-dev; do
  check "$deb's package is there" \
    bash -c "compgen -G '$root/src/zanthic/build/packages/${deb}_*.deb' >/dev/null"
done
e2e_finish
