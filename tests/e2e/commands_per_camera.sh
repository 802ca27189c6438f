#!/usr/bin/env bash
# The README's commands for a pool of detectors and a second camera, as
# written (the lines after "# then, on each machine:" of its pool block, the
# sample video in place of its /data/door.avi, the pooled detector twice),
# beside the hosts of camera cam0 waiting for START. The cam1 display's
# STARTs reach only camera cam1 (its own command queue), both pooled
# detectors detect cam1's frames, and the display shows them; cam0's hosts
# keep waiting until a display of cam0 starts them through the fixed queues,
# which the pooled detectors do not read.
# Every program logs in with the user of its role.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo
e2e_private_broker
export ZANTHIC_BROKER=127.0.0.1:$E2E_BROKER_PORT
W=$E2E_WORK
video=$ZANTHIC_BUILD_DIR/share/sample.avi
[[ -f $video ]] || { fail "no sample video $video (cmake --build --target sample_video)"; e2e_finish; }
role() { echo "$E2E_BROKER_DIR/$1.options"; }
e2e_use_display

# The README block's lines after "# then, on each machine:", continuations joined.
awk '/^### A pool of detectors/ { section = 1; next } /^#/ && !/^# / { section = 0 }
     section && /^```/ { block = !block; next }
     section && block && /^# then, on each machine:/ { take = 1; next }
     section && block && take' "$ZANTHIC_ROOT/README.md" \
  | sed -e ':a' -e '/\\$/N; s/\\\n */ /; ta' -e 's/ *#.*$//' >"$W/commands"
say "the README's commands: $(tr '\n' ';' <"$W/commands")"
pool=$(grep -c '^facedetect_host --pool$' "$W/commands" || true)
camera=$(grep '^camera_host ' "$W/commands" | sed "s|/data/door.avi|$video|")
display=$(grep '^display_demo ' "$W/commands")
check "the README starts a pool, a camera and its display" \
  test "$pool" -eq 1 -a -n "$camera" -a -n "$display" -a "$(wc -l <"$W/commands")" -eq 3
[[ $E2E_FAILED == 0 ]] || e2e_finish
export PATH=$ZANTHIC_BUILD_DIR/bin:$PATH

# Camera cam0's hosts, waiting for START on the fixed queues.
ZANTHIC_CONNECTION_OPTIONS_FILE=$(role detection) pl_start_host face0 "$W/face0.log" 20 \
  facedetect_host
ZANTHIC_CONNECTION_OPTIONS_FILE=$(role camera) pl_start_host camera0 "$W/camera0.log" 20 \
  camera_host --source "$video" --loop

for d in 1 2; do
  ZANTHIC_CONNECTION_OPTIONS_FILE=$(role detection) pl_spawn --notify pool$d "$W/pool$d.log" \
    bash -c 'exec facedetect_host --pool'
done
for d in 1 2; do pl_wait_ready pool$d 20 || fail "pooled detector $d did not start"; done
ZANTHIC_CONNECTION_OPTIONS_FILE=$(role camera) pl_start_host camera1 "$W/camera1.log" 20 \
  bash -c "exec $camera" || fail "camera cam1 did not wait for START"
check "camera cam1 waits on its own command queue" \
  grep -q 'waiting for START on vision.CamCmdQueue1.cam1$' "$W/camera1.log"
mkfifo "$W/display1.stdin"
exec 8<>"$W/display1.stdin"
E2E_CLEANUPS+=("exec 8>&-")
ZANTHIC_CONNECTION_OPTIONS_FILE=$(role display) pl_spawn --stdin "$W/display1.stdin" \
  display1 "$W/display1.log" bash -c "exec $display"

pl_wait_line camera1 'received Start Command' 20 || fail "cam1's display did not start camera cam1"
for d in 1 2; do
  pl_wait_line pool$d 'num faces' 30 || fail "pooled detector $d detected no frame of cam1"
done
pl_wait_line display1 'shown [1-9][0-9]* frames' 30 || fail "cam1's display showed no frame"
for h in face0 camera0; do
  check "$h still waits: cam1's STARTs did not reach it" \
    test "$(grep -c 'received Start Command' "$W/$h.log")" -eq 0
done

# A display of cam0 starts cam0's hosts through the fixed queues.
mkfifo "$W/display0.stdin"
exec 9<>"$W/display0.stdin"
E2E_CLEANUPS+=("exec 9>&-")
ZANTHIC_CONNECTION_OPTIONS_FILE=$(role display) pl_spawn --stdin "$W/display0.stdin" \
  display0 "$W/display0.log" display_demo
for h in face0 camera0; do
  pl_wait_line $h 'received Start Command' 20 || fail "cam0's display did not start $h"
done
check "camera cam1 got one START only" test "$(grep -c '^[0-9.]* received START' "$W/camera1.log")" -eq 1
for d in 1 2; do
  check "pooled detector $d took no START meant for cam0's detector" \
    test "$(grep -c '^[0-9.]* received START' "$W/pool$d.log")" -eq 0
done

printf q >&8
printf q >&9
for d in display0 display1; do
  pl_wait_exit $d 10 || fail "$d did not end at q"
  check "$d ended with status 0" test "${PL_STATUS_OF[$d]:-x}" = 0
done
for h in face0 camera0 camera1 pool1 pool2; do
  pl_stop $h 10 || fail "$h did not stop at SIGTERM"
  check "$h ended with status 0" test "${PL_STATUS_OF[$h]}" = 0
done
e2e_finish
