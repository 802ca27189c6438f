#!/usr/bin/env bash
# packaging/README.md's commands for the hosts as systemd services, as
# written: its code blocks are taken from the README and run against an
# install of the build (cmake --install to a folder of the test's own, the
# README's /etc/zanthic and /usr/share/doc/zanthic moved below it; no
# zanthic user and no systemd here, so `install -o/-g` loses its owner and
# `systemctl enable --now` records the units). The login files they write must
# name users the broker has (filled with those users' passwords), and the
# units they enable are then run as their unit files would, against a broker
# node of the test's own: the two detectors of the README's pool must both
# detect frames of the one camera.
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
e2e_need_programs camera_host facedetect_host
W=$E2E_WORK
P=$W/prefix
video=$ZANTHIC_BUILD_DIR/share/sample.avi
[[ -f $video ]] || { fail "no sample video $video (cmake --build --target sample_video)"; e2e_finish; }
cmake --install "$ZANTHIC_BUILD_DIR" --prefix "$P" >"$W/install.log" 2>&1 \
  || { cat "$W/install.log"; fail "cmake --install failed"; e2e_finish; }

# The indented code blocks of the systemd section.
readme=$ZANTHIC_ROOT/packaging/README.md
awk '/^## / { in_section = ($0 ~ /systemd services/) } in_section && /^    [^ ]/ { sub(/^    /, ""); print }' \
  "$readme" >"$W/commands.sh"
check "the README's systemd section has commands" test -s "$W/commands.sh"
sed -e "s|/etc/zanthic|$P/etc/zanthic|g" -e "s|/usr/share/doc/zanthic|$P/share/doc/zanthic|g" \
  -e 's/install -o zanthic -g zanthic/install/' -e 's/^systemctl enable --now /enable_units /' \
  "$W/commands.sh" >"$W/run.sh"
if grep -q '^systemctl\|^sudo' "$W/run.sh"; then fail "a command the test cannot run: $(grep '^systemctl\|^sudo' "$W/run.sh")"; fi
: >"$W/units"
enable_units() { printf '%s\n' "$@" >>"$W/units"; }
# shellcheck disable=SC1091  # written from the README above
(set -e; source "$W/run.sh") >"$W/run.log" 2>&1 || { cat "$W/run.log"; fail "the README's commands fail"; e2e_finish; }
say "the README enables: $(tr '\n' ' ' <"$W/units")"

e2e_private_broker
# Each login file the README wrote must name a user of the broker; it gets
# that user's password in place of the README's "...".
for file in "$P"/etc/zanthic/*.options; do
  user=$(sed -n 's/.*username: *\([^,} ]*\).*/\1/p' "$file")
  match=$(grep -l "username: *${user}[,} ]" "$E2E_BROKER_DIR"/{camera,detection,display}.options 2>/dev/null | head -n 1 || true)
  if [[ -n $match ]]; then
    say "ok: $(basename "$file") logs in as $user, a user of the broker"
    install -m 0600 "$match" "$file"
  else
    fail "$(basename "$file") names user '$user', which the broker does not have"
  fi
done
[[ $E2E_FAILED == 0 ]] || e2e_finish

# Runs one unit's host as its unit file does: the role's settings, then the
# instance's, the role's flags; the test's broker, and for a camera the sample
# video in place of the README's device. (A script: pl_spawn runs programs.)
cat >"$W/run_unit" <<'RUN'
#!/usr/bin/env bash
set -euo pipefail
unit=$1
role=${unit#zanthic-}; role=${role%%@*}
instance=${unit#*@}; instance=${instance%.service}
set -a
source "$P/etc/zanthic/$role.env"
[[ ! -f $P/etc/zanthic/$role-$instance.env ]] || source "$P/etc/zanthic/$role-$instance.env"
set +a
export ZANTHIC_BROKER=$TEST_BROKER
export ZANTHIC_CONNECTION_OPTIONS_FILE=$P/etc/zanthic/$(basename "$ZANTHIC_CONNECTION_OPTIONS_FILE")
[[ $role != camera ]] || ZANTHIC_CAMERA_ARGS="--source $TEST_VIDEO --loop --start-now --frame-length 40"
flags=ZANTHIC_${role^^}_ARGS
# shellcheck disable=SC2086  # the unit splits its flags at white space too
exec "$P/bin/${role}_host" ${!flags}
RUN
chmod +x "$W/run_unit"
export P TEST_BROKER=127.0.0.1:$E2E_BROKER_PORT TEST_VIDEO=$video
detectors=()
while read -r unit; do
  [[ $unit == zanthic-facedetect@* ]] || continue
  name=detector${#detectors[@]}
  detectors+=("$name")
  pl_spawn --notify "$name" "$W/$name.log" "$W/run_unit" "$unit"
done <"$W/units"
check "the README enables two detectors" test "${#detectors[@]}" -eq 2
for d in "${detectors[@]}"; do pl_wait_ready "$d" 20; done
grep -q '^zanthic-camera@' "$W/units" || fail "the README enables no camera"
pl_spawn camera "$W/camera.log" "$W/run_unit" "$(grep -m1 '^zanthic-camera@' "$W/units")"
for d in "${detectors[@]}"; do
  check "$d of the pool detects frames" pl_wait_line "$d" 'num faces' 30
done
sleep 3
for d in "${detectors[@]}"; do
  say "$d: $(grep -c 'num faces' "$W/$d.log") frames"
done
for p in camera "${detectors[@]}"; do
  pl_stop "$p" 5
  check "$p ends with status 0" test "${PL_STATUS_OF[$p]}" -eq 0
done
check "no process is left" e2e_check_no_leftovers
e2e_finish
