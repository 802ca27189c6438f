#!/usr/bin/env bash
# The network-namespace tests in a chroot, where / is no mount point and
# "ip netns exec" cannot work: each must skip (status 77) and say why, not
# fail. The chroot is a plain folder with the host's /usr, /etc, /dev and /proc
# and the source and build folders bound in, made inside a mount namespace of
# this test's own, so that nothing stays mounted. Needs root.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[[ $(id -u) == 0 ]] || skip "needs root for chroot and mount namespaces"
command -v unshare >/dev/null || skip "needs unshare (Debian util-linux)"
error=$(unshare --mount true 2>&1) || skip "cannot make a mount namespace here: ${error%%$'\n'*}"
W=$E2E_WORK

# in_chroot LOG COMMAND...: COMMAND in a fresh chroot, its output in LOG.
in_chroot() {
  local log=$1; shift
  rm -rf "$W/root"
  mkdir -p "$W/root"
  # shellcheck disable=SC2016  # the inner script's own variables
  unshare --mount bash -c '
    set -eu
    root=$1 ZANTHIC_ROOT=$2 ZANTHIC_BUILD_DIR=$3; shift 3
    for d in usr etc dev proc; do mkdir -p "$root/$d"; mount --rbind "/$d" "$root/$d"; done
    for d in bin sbin lib lib32 lib64 libx32; do
      if [[ -L /$d ]]; then ln -s "$(readlink "/$d")" "$root/$d"; fi
    done
    mkdir -m 1777 "$root/tmp"; mkdir "$root/run"
    mkdir -p "$root$ZANTHIC_ROOT"; mount --rbind "$ZANTHIC_ROOT" "$root$ZANTHIC_ROOT"
    if [[ ! -d $root$ZANTHIC_BUILD_DIR/bin ]]; then
      mkdir -p "$root$ZANTHIC_BUILD_DIR"; mount --rbind "$ZANTHIC_BUILD_DIR" "$root$ZANTHIC_BUILD_DIR"
    fi
    exec chroot "$root" "$@"
  ' in_chroot "$W/root" "$ZANTHIC_ROOT" "$ZANTHIC_BUILD_DIR" "$@" >"$log" 2>&1
}

in_chroot "$W/mountpoint.log" mountpoint / || true
check "/ is no mount point in the chroot" grep -qx "/ is not a mountpoint" "$W/mountpoint.log"
for script in netns cluster_failover cluster_frozen cluster_partition slow_link; do
  status=0
  in_chroot "$W/$script.log" env ZANTHIC_BUILD_DIR="$ZANTHIC_BUILD_DIR" \
    bash "$ZANTHIC_ROOT/tests/e2e/$script.sh" || status=$?
  check "$script skips in a chroot (status $status)" eval '(( status == 77 ))'
  check "$script says why" grep -q "SKIP: ip netns exec cannot work here: / is no mount point" "$W/$script.log"
done
e2e_finish
