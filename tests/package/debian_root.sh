# shellcheck shell=bash
# Shared by the package tests (sourced after ../e2e/lib.sh, as root): a
# fresh Debian 12 root to try things in.
DEBIAN_MIRROR=${ZANTHIC_DEBIAN_MIRROR:-http://deb.debian.org/debian}

# debian_packages: scripts/package builds the packages (its Release build and
# the .deb files kept in the build folder); DEBIAN_DEBS names zanthic's and
# zanthic-dev's.
debian_packages() {
  local packages=$ZANTHIC_BUILD_DIR/packages
  scripts/package --build-dir "$ZANTHIC_BUILD_DIR/package-release" --out "$packages" \
    --jobs "${ZANTHIC_PACKAGE_JOBS:-6}" >"$E2E_WORK/package.log" 2>&1 \
    || { cat "$E2E_WORK/package.log"; fail "scripts/package failed"; e2e_finish; }
  # shellcheck disable=SC2034  # for the tests that source this
  DEBIAN_DEBS=("$packages"/zanthic_*.deb "$packages"/zanthic-dev_*.deb)
}

# debian_root DIR: a copy at DIR of a minbase debootstrap root (made once,
# kept in the build folder), with /proc and /dev/shm mounted until the test
# ends, the host's resolv.conf, and no service that a package brings started.
debian_root() {
  local root=$1 cache=$ZANTHIC_BUILD_DIR/debian/bookworm-minbase
  if [[ ! -d $cache ]]; then
    say "debootstrap bookworm (once, into $cache)"
    rm -rf "$cache.partial"
    mkdir -p "$(dirname "$cache")"
    debootstrap --variant=minbase bookworm "$cache.partial" "$DEBIAN_MIRROR" >"$E2E_WORK/debootstrap.log" 2>&1 \
      || { tail -n 20 "$E2E_WORK/debootstrap.log"; fail "debootstrap failed"; e2e_finish; }
    mv "$cache.partial" "$cache"
  fi
  cp -a "$cache" "$root"
  E2E_CLEANUPS+=("debian_root_unmount '$root'")
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o size=64m tmpfs "$root/dev/shm"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
}
debian_root_unmount() {
  local m
  for m in "$1/proc" "$1/dev/shm"; do
    if mountpoint -q "$m"; then umount "$m" || fail "cannot unmount $m"; fi
  done
}
