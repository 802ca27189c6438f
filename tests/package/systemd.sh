#!/usr/bin/env bash
# The Debian packages under a real systemd: a fresh Debian 12 root (see
# debian_root.sh, kept under the build folder) gets systemd and the two .deb
# files, boots with systemd-nspawn -b (the host's network, so the test broker
# is reachable), and runs zanthic-camera@debtest and zanthic-facedetect@debtest.
# Checked and measured: READY (active once the host said READY=1, with its
# status text), the stop time, the restart after kill -9 of the main process,
# the camera's watchdog (a drop-in shortens WatchdogSec; SIGSTOP of the camera
# must bring a restart), no "insecure memory" warning in the journal, and
# systemd-analyze security of both units.
# Booting here needs --register=no --keep-unit and a tmpfs over
# /run/systemd/nspawn, inside a private mount namespace (unshare -m).
# Needs root, network and minutes: it runs only with ZANTHIC_TEST_DEBIAN=1.
# environment: ZANTHIC_DEBIAN_MIRROR (default http://deb.debian.org/debian),
#              ZANTHIC_PACKAGE_JOBS (build jobs, default 6),
#              ZANTHIC_WATCHDOG_SECONDS (the test's WatchdogSec, default 6)
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/debian_root.sh"
[[ ${ZANTHIC_TEST_DEBIAN:-0} == 1 ]] \
  || skip "set ZANTHIC_TEST_DEBIAN=1 to boot a Debian 12 root with the packages under systemd-nspawn"
[[ $(id -u) -eq 0 ]] || skip "systemd-nspawn needs root"
for tool in debootstrap systemd-nspawn unshare nsenter; do
  command -v "$tool" >/dev/null || skip "no $tool (scripts/setup installs it)"
done
e2e_use_broker
W=$E2E_WORK
watchdog=${ZANTHIC_WATCHDOG_SECONDS:-6}
[[ $watchdog =~ ^[1-9][0-9]*$ ]] || { fail "ZANTHIC_WATCHDOG_SECONDS must be a positive number"; e2e_finish; }
started=$SECONDS
phase() { say "$* (at ${SECONDS}s)"; }

phase "packages"
debian_packages
debs=("${DEBIAN_DEBS[0]}")
video=$ZANTHIC_BUILD_DIR/package-release/share/sample.avi
[[ -f $video ]] || { fail "no sample video $video"; e2e_finish; }

phase "a fresh root with systemd"
# Two gigabytes: under the build folder, not /tmp; removed after the unmounts.
root=$ZANTHIC_BUILD_DIR/debian/systemd-root.$$
E2E_CLEANUPS+=("rm -rf '$root'")
debian_root "$root"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive "$@"; }
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
in_root apt-get update -qq >"$W/apt.log" 2>&1 || { tail -n 20 "$W/apt.log"; fail "apt-get update failed"; e2e_finish; }
if ! in_root apt-get install -y -qq --no-install-recommends systemd systemd-sysv \
    /tmp/debs/"$(basename "${debs[0]}")" >>"$W/apt.log" 2>&1; then
  tail -n 30 "$W/apt.log"; fail "apt-get install failed"; e2e_finish
fi
rm -f "$root/usr/sbin/policy-rc.d"
debian_root_unmount "$root"

# The instances' settings: this test's own addresses on the test broker, a
# looped file for the camera, which starts at once so that frames flow.
tag=zanthic.systemdtest.$$
mkdir -p "$root/srv/zanthic"
install -m 0644 "$video" "$root/srv/zanthic/sample.avi"
for role in camera facedetect; do
  install -m 0600 "$ZANTHIC_CONNECTION_OPTIONS_FILE" "$root/etc/zanthic/$role.options"
  in_root chown zanthic:zanthic "/etc/zanthic/$role.options"
done
cascade=$(sed -n 's/^ZANTHIC_FACEDETECT_ARGS=.*--cascade \([^ "]*\).*/\1/p' "$root/etc/zanthic/facedetect.env")
cat >"$root/etc/zanthic/camera-debtest.env" <<EOF
ZANTHIC_BROKER=$ZANTHIC_BROKER
ZANTHIC_CAMERA_ARGS="--source /srv/zanthic/sample.avi --loop --start-now --status-interval 1 --command-address $tag.camera;{create:always,node:{type:queue}} --image-address $tag.video;{create:always,node:{type:topic}}"
EOF
cat >"$root/etc/zanthic/facedetect-debtest.env" <<EOF
ZANTHIC_BROKER=$ZANTHIC_BROKER
ZANTHIC_FACEDETECT_ARGS="--cascade $cascade --command-address $tag.facedetect;{create:always,node:{type:queue}} --image-address $tag.video;{create:always,node:{type:topic}} --regions-address $tag.faces;{create:always,node:{type:topic}}"
EOF
# The test's watchdog: shorter than the unit's 30 s, so that a stopped camera
# is seen soon.
mkdir -p "$root/etc/systemd/system/zanthic-camera@debtest.service.d"
printf '[Service]\nWatchdogSec=%ss\n' "$watchdog" \
  >"$root/etc/systemd/system/zanthic-camera@debtest.service.d/test-watchdog.conf"

phase "boot"
# A machine of its own name, and nothing of the host's /run/systemd/nspawn.
# systemd-nspawn's system call filter denies mlock to a container without
# CAP_IPC_LOCK, which a machine of its own does not: libgcrypt (which FFmpeg
# loads through libssh) then warns "using insecure memory" at each start of
# camera_host. --system-call-filter=@memlock gives the container what a real
# machine allows; the units themselves keep their own filter.
machine=zanthic-systemdtest-$$
pl_spawn nspawn "$W/nspawn.log" unshare -m --propagation private bash -c \
  'mkdir -p /run/systemd/nspawn && mount -t tmpfs tmpfs /run/systemd/nspawn && exec "$@"' nspawn \
  systemd-nspawn -q -b -D "$root" -M "$machine" --register=no --keep-unit \
  --console=read-only --resolv-conf=off --timezone=off --link-journal=no \
  --system-call-filter=@memlock
# The container's PID 1: the systemd below systemd-nspawn.
leader=
for _ in $(seq 1 100); do
  nspawn_pid=$(pgrep -x -P "$(pl_pid nspawn)" systemd-nspawn || true)
  [[ -n $nspawn_pid ]] || nspawn_pid=$(pl_pid nspawn)
  for child in $(pgrep -P "$nspawn_pid" || true); do
    [[ $(cat "/proc/$child/comm" 2>/dev/null) == systemd ]] && leader=$child
  done
  [[ -n $leader ]] && break
  pl_alive nspawn || break
  sleep 0.1
done
[[ -n $leader ]] || { fail "the container's systemd did not start"; e2e_finish; }
in_ct() { nsenter -t "$leader" -m -u -i -n -p -C -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
# systemctl needs PID 1's socket, which comes a moment after PID 1.
for _ in $(seq 1 600); do
  in_ct test -S /run/systemd/private && break
  pl_alive nspawn || break
  sleep 0.1
done
state=$(in_ct timeout 90 systemctl is-system-running --wait 2>/dev/null || true)
say "the container booted: $state (at ${SECONDS}s)"
[[ $state == running || $state == degraded ]] \
  || { fail "the container's systemd does not run"; tail -n 20 "$W/nspawn.log" >&2; e2e_finish; }
[[ $state == degraded ]] && say "failed units: $(in_ct systemctl --failed --no-legend --plain | tr '\n' ' ')"

prop() { in_ct systemctl show -P "$2" "$1"; }
ms_between() { echo $(( ($2 - $1) / 1000 )); }
# Milliseconds from now (epoch ns) to when UNIT is active with a main process
# other than OLD_PID, within LIMIT seconds; empty when it did not come back.
wait_new_main() {
  local unit=$1 old=$2 limit=$3 from=$4 pid
  for _ in $(seq 1 $(( limit * 10 ))); do
    pid=$(prop "$unit" MainPID)
    if [[ $pid != 0 && $pid != "$old" && $(prop "$unit" ActiveState) == active ]]; then
      echo $(( ($(date +%s%N) - from) / 1000000 )); return 0
    fi
    sleep 0.1
  done
}

for role in camera facedetect; do
  unit=zanthic-$role@debtest.service
  phase "$unit"
  t0=$(date +%s%N)
  if in_ct systemctl start "$unit"; then
    t1=$(date +%s%N)
    say "$unit: systemctl start returned after $(( (t1 - t0) / 1000000 )) ms"
  else
    fail "systemctl start $unit"
    in_ct journalctl -u "$unit" --no-pager -n 30 >&2 || true
    continue
  fi
  ready_ms=$(ms_between "$(prop "$unit" ExecMainStartTimestampMonotonic)" "$(prop "$unit" ActiveEnterTimestampMonotonic)")
  say "$unit: READY (active) ${ready_ms} ms after its process started"
  check "$unit is active" test "$(prop "$unit" ActiveState)/$(prop "$unit" SubState)" = active/running
  status=$(prop "$unit" StatusText)
  say "$unit: status text \"$status\""
  case $role in
    camera) sleep 3; status=$(prop "$unit" StatusText)
            say "$unit: status text 3 s later \"$status\""
            check "the camera's status text says it runs" bash -c "[[ '$status' == running* ]]"
            published=$(in_ct journalctl -u "$unit" --no-pager -o cat | grep -c 'published [0-9]* frames' || true)
            check "the camera unit publishes frames ($published status lines)" test "$published" -ge 2 ;;
    facedetect) check "the detector's status text says what it waits for" \
                  test "$status" = "waiting for START on $tag.facedetect" ;;
  esac

  old=$(prop "$unit" MainPID)
  t0=$(date +%s%N)
  in_ct bash -c "kill -9 $old"
  back=$(wait_new_main "$unit" "$old" 30 "$t0")
  if [[ -n $back ]]; then
    say "$unit: back (active, new main process) ${back} ms after kill -9"
  else
    fail "$unit did not come back within 30 s of kill -9"
  fi
  check "$unit counts the restart" test "$(prop "$unit" NRestarts)" -ge 1

  if [[ $role == camera ]]; then
    check "the camera's watchdog is ${watchdog} s" test "$(prop "$unit" WatchdogUSec)" = "${watchdog}s"
    old=$(prop "$unit" MainPID)
    t0=$(date +%s%N)
    in_ct bash -c "kill -STOP $old"
    back=$(wait_new_main "$unit" "$old" $(( watchdog + 30 )) "$t0")
    if [[ -n $back ]]; then
      say "$unit: back ${back} ms after SIGSTOP of its main process (WatchdogSec=${watchdog}s)"
      check "the restart came after the watchdog time, not before" test "$back" -ge $(( watchdog * 1000 ))
    else
      fail "$unit did not come back within $(( watchdog + 30 )) s of SIGSTOP"
    fi
    check "systemd saw the watchdog run out" \
      bash -c "nsenter -t $leader -m -u -i -n -p -C -- journalctl -u '$unit' --no-pager | grep -q 'Watchdog timeout'"
  fi

  t0=$(date +%s%N)
  in_ct systemctl stop "$unit"
  t1=$(date +%s%N)
  say "$unit: stopped in $(( (t1 - t0) / 1000000 )) ms"
  check "$unit stopped cleanly" test "$(prop "$unit" Result)" = success
  check "$unit stopped within its TimeoutStopSec" test $(( (t1 - t0) / 1000000 )) -lt 10000

  in_ct journalctl -u "$unit" --no-pager >"$W/$role.journal.log" 2>&1 || true
  check "$unit logs no insecure memory warning" bash -c "! grep -q 'insecure memory' '$W/$role.journal.log'"

  security=$(in_ct systemd-analyze security --no-pager "$unit" 2>&1 | tail -n 1)
  say "$unit: $security"
  check "$unit: systemd-analyze security rates it OK or better" \
    bash -c "grep -Eq 'exposure level for .*: [0-9.]+ (SAFE|OK)' <<<'$security'"
done

phase "power off"
# systemd-nspawn turns SIGTERM into a power off of the container.
pl_stop nspawn 60 || fail "the container did not power off within 60 s"
say "took $(( SECONDS - started )) s in all"
check "no process is left" e2e_check_no_leftovers
e2e_finish
