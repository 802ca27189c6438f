#!/usr/bin/env bash
# The Debian packages on a fresh Debian 12: scripts/package builds them, a
# minbase debootstrap root (made once, kept in the build folder) is copied,
# apt-get installs the two .deb files there with what they pull in, and the
# installed programs run the pipeline on the sample video against the test
# broker (the host's 127.0.0.1 is the chroot's): facedetect_host and
# camera_host as the zanthic user with the installed settings, started by a
# program built in the chroot on the installed CMake package, watched by the
# build's pipeline_probe from outside. Nothing of the build tree is in the
# chroot but the packages (and the sample video as input).
# Needs root, network and minutes: it runs only with ZANTHIC_TEST_DEBIAN=1.
# environment: ZANTHIC_DEBIAN_MIRROR (default http://deb.debian.org/debian),
#              ZANTHIC_PACKAGE_JOBS (build jobs, default 6)
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/debian_root.sh"
[[ ${ZANTHIC_TEST_DEBIAN:-0} == 1 ]] \
  || skip "set ZANTHIC_TEST_DEBIAN=1 to build the packages and try them in a Debian 12 root"
[[ $(id -u) -eq 0 ]] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null || skip "no debootstrap (scripts/setup installs it)"
e2e_need_programs pipeline_probe
e2e_use_broker
W=$E2E_WORK
video=$ZANTHIC_BUILD_DIR/share/sample.avi
[[ -f $video ]] || { fail "no sample video $video (cmake --build --target sample_video)"; e2e_finish; }
started=$SECONDS
phase() { say "$* (at ${SECONDS}s)"; }

phase "packages"
debian_packages
debs=("${DEBIAN_DEBS[@]}")
for deb in "${debs[@]}"; do
  say "$(basename "$deb"): $(stat -c %s "$deb") bytes"
  say "  Depends: $(dpkg-deb -f "$deb" Depends)"
  suggests=$(dpkg-deb -f "$deb" Suggests)
  [[ -z $suggests ]] || say "  Suggests: $suggests"
done
# A camera machine gets no broker unless one asks for it.
check "the broker is only suggested" \
  bash -c "dpkg-deb -f '${debs[0]}' Suggests | grep -qw rabbitmq-server && ! dpkg-deb -f '${debs[0]}' Depends Recommends | grep -q rabbitmq"

phase "a fresh root"
root=$W/root
debian_root "$root"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive OPENBLAS_NUM_THREADS=1 ZANTHIC_E2E_MARK="$ZANTHIC_E2E_MARK" "$@"; }
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"

phase "apt-get install the packages"
in_root apt-get update -qq >"$W/apt.log" 2>&1 || { tail -n 20 "$W/apt.log"; fail "apt-get update failed"; e2e_finish; }
before=$(du -sm --exclude=proc "$root" | cut -f1)
# The broker runs elsewhere here.
if in_root apt-get install -y -qq --no-install-recommends \
    /tmp/debs/"$(basename "${debs[0]}")" /tmp/debs/"$(basename "${debs[1]}")" cmake g++ make \
    >>"$W/apt.log" 2>&1; then
  say "ok: apt-get install ./zanthic*.deb pulls in what they need"
else
  tail -n 30 "$W/apt.log"; fail "apt-get install failed"; e2e_finish
fi
after=$(du -sm --exclude=proc "$root" | cut -f1)
say "the root grew from ${before} MB to ${after} MB"
check "postinst made the zanthic system user" in_root getent passwd zanthic
check "/etc/zanthic is root's, readable by the zanthic group" \
  test "$(in_root stat -c '%U:%G %a' /etc/zanthic)" = "root:zanthic 750"
programs="/usr/bin/camera_host /usr/bin/facedetect_host /usr/bin/display_demo /usr/bin/display_web
  /usr/bin/aq_drain /usr/bin/aq_monitor /usr/bin/aq_record /usr/bin/aq_replay"
for file in $programs \
    /usr/lib/systemd/system/zanthic-camera@.service /usr/lib/systemd/system/zanthic-facedetect@.service \
    /etc/zanthic/camera.env /etc/zanthic/facedetect.env /usr/share/zanthic/zanthic.avsc; do
  check "installed: $file" test -e "$root$file"
done
# (the list spans two lines: as one line, or bash -c runs its second line apart)
check "the programs find every library they link" \
  bash -c "! chroot '$root' ldd ${programs//$'\n'/ } | grep -q 'not found'"
check "camera_host --help runs" in_root camera_host --help
version=$(sed -n 's/^project(zanthic VERSION \([0-9.]*\).*/\1/p' "$ZANTHIC_ROOT/CMakeLists.txt")
for program in $programs; do
  name=$(basename "$program")
  say "$(in_root "$program" --version)"
  check "$name --version names $version" bash -c "chroot '$root' '$program' --version | grep -q '^$name (zanthic) $version'"
  check "$name has its manual page" test -s "$root/usr/share/man/man1/$name.1.gz"
done

phase "a program of one's own on zanthic-dev"
cp -r "$(dirname "$0")/consumer" "$root/tmp/consumer"
if in_root cmake -S /tmp/consumer -B /tmp/consumer-build >"$W/consumer.log" 2>&1 \
    && in_root cmake --build /tmp/consumer-build >>"$W/consumer.log" 2>&1; then
  say "ok: the consumer builds in the chroot with find_package(zanthic CONFIG)"
else
  tail -n 30 "$W/consumer.log"; fail "the consumer does not build in the chroot"; e2e_finish
fi

phase "the pipeline from the installed programs"
# Addresses of this test's own, so that nothing else on the broker mixes in.
tag=zanthic.debtest.$$
topic() { echo "$tag.$1;{create:always,node:{type:topic}}"; }
queue() { echo "$tag.$1;{create:always,node:{type:queue}}"; }
mkdir -p "$root/srv/zanthic"
cp "$video" "$root/srv/zanthic/sample.avi"
chmod 644 "$root/srv/zanthic/sample.avi"
# The login files as the README says: the zanthic user's, mode 0600.
for role in camera facedetect; do
  install -m 0600 "$ZANTHIC_CONNECTION_OPTIONS_FILE" "$root/etc/zanthic/$role.options"
  in_root chown zanthic:zanthic "/etc/zanthic/$role.options"
  echo "ZANTHIC_BROKER=$ZANTHIC_BROKER" >"$root/etc/zanthic/$role-debtest.env"
done
echo 'ZANTHIC_CAMERA_ARGS="--source /srv/zanthic/sample.avi --loop --status-interval 1"' \
  >>"$root/etc/zanthic/camera-debtest.env"
# Runs ROLE's program as its unit does: the zanthic user, the role's settings
# and then the instance's, the role's flags, and the test's extra ones.
cat >"$root/usr/local/bin/run-as-unit" <<'RUN'
#!/bin/bash
set -euo pipefail
role=$1 instance=$2 program=$3; shift 3
set -a
. "/etc/zanthic/$role.env"
[[ ! -f /etc/zanthic/$role-$instance.env ]] || . "/etc/zanthic/$role-$instance.env"
set +a
flags=ZANTHIC_${role^^}_ARGS
# shellcheck disable=SC2086  # the unit splits its flags at white space too
exec setpriv --reuid zanthic --regid zanthic --init-groups "/usr/bin/$program" ${!flags} "$@"
RUN
chmod 755 "$root/usr/local/bin/run-as-unit"

pl_spawn probe "$W/probe.log" "$(pl_bin pipeline_probe)" \
  --video-address="$(topic video)" --faces-address="$(topic faces)"
pl_wait_line probe 'video: subscribed' 20
pl_wait_line probe 'faces: subscribed' 20
pl_spawn facedetect "$W/facedetect_host.log" chroot "$root" /usr/local/bin/run-as-unit facedetect debtest \
  facedetect_host --command-address="$(queue facedetect)" --image-address="$(topic video)" \
  --regions-address="$(topic faces)"
pl_spawn camera "$W/camera_host.log" chroot "$root" /usr/local/bin/run-as-unit camera debtest \
  camera_host --command-address="$(queue camera)" --image-address="$(topic video)"
pl_wait_line facedetect 'waiting for START' 30
pl_wait_line camera 'waiting for START' 30
check "the hosts run as zanthic" \
  test "$(stat -c %u "/proc/$(pl_pid facedetect)")" = "$(in_root id -u zanthic)"
for role in facedetect camera; do
  check "the chroot's own program sends START to $role" in_root \
    ZANTHIC_BROKER="$ZANTHIC_BROKER" ZANTHIC_CONNECTION_OPTIONS_FILE="/etc/zanthic/$role.options" \
    /tmp/consumer-build/send_start "$(queue "$role")"
done
pl_wait_line facedetect 'received START' 20
pl_wait_line camera 'received START' 20
sleep 10
images=$(e2e_count_images "$W/probe.log")
lists=$(e2e_count_lists "$W/probe.log")
with_faces=$(e2e_count_lists "$W/probe.log" 1)
say "in 10 s: $images frames published, $lists region lists ($with_faces with faces)"
check "the installed camera_host publishes frames" test "$images" -ge 20
check "the installed facedetect_host finds the faces" test "$with_faces" -ge 10
for role in camera facedetect; do
  pl_stop "$role" 5
  check "$role ends with status 0 on SIGTERM" test "${PL_STATUS_OF[$role]}" -eq 0
done
pl_stop probe 5 || true
say "took $(( SECONDS - started )) s in all"
check "no process is left" e2e_check_no_leftovers
e2e_finish
