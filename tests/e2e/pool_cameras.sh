#!/usr/bin/env bash
# Two cameras through one pool of two detectors. Camera cam0 plays the marked
# sample video, camera cam1 a mirrored copy whose marks are offset; each has
# its own display_demo on an X server of its own. Each display shows only
# its own camera's frames, each with the circles of its own list; every
# list names a distinct frame of the camera whose face topic carries it; and
# a pooled detector killed with kill -9 mid-run changes none of that, while
# the other detector carries both cameras on. Every program logs in with the
# user of its role, so the roles' permissions cover the pool too, and the
# detectors take only frames that the camera user sent (--pool-senders).
# ZANTHIC_E2E_DETECTOR=blazeface runs the detectors with the network instead
# of the cascade.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe mark_video x11_snapshot
# The pool's queue and the roles' logins come with a node of this script's own.
e2e_private_broker
export ZANTHIC_BROKER=127.0.0.1:$E2E_BROKER_PORT
W=$E2E_WORK
role() { echo "$E2E_BROKER_DIR/$1.options"; }
topic() { echo "$1; {create: always, node: {type: topic}}"; }
video1=$(topic vision.VideoTopic1.cam1)
faces1=$(topic vision.FaceTopic1.cam1)

e2e_marked_video
"$ZANTHIC_PYTHON" "$(dirname "$0")/mirror_video.py" "$W/marked.avi" "$W/mirrored.avi" >/dev/null

# One X server for each display: both windows are called "Display".
start_xvfb
XVFB_PID_0=$XVFB_PID DISPLAY_0=$DISPLAY
start_xvfb
XVFB_PID_1=$XVFB_PID DISPLAY_1=$DISPLAY
E2E_CLEANUPS+=("kill $XVFB_PID_0 $XVFB_PID_1 2>/dev/null; wait $XVFB_PID_0 $XVFB_PID_1 2>/dev/null")

export ZANTHIC_CONNECTION_OPTIONS_FILE=$E2E_BROKER_DIR/connection-options
pl_spawn --notify probe "$W/probe.log" "$(pl_bin pipeline_probe)"
pl_spawn --notify probe1 "$W/probe1.log" "$(pl_bin pipeline_probe)" --video-address "$video1" --faces-address "$faces1"
for p in probe probe1; do pl_wait_ready $p 20; done

for d in 1 2; do
  ZANTHIC_CONNECTION_OPTIONS_FILE=$(role detection) pl_spawn --notify pool$d "$W/pool$d.log" \
    "$(pl_bin facedetect_host)" --pool --pool-senders camera --start-now --status-interval 1 \
    --detector "${ZANTHIC_E2E_DETECTOR:-haar}"
done
for d in 1 2; do pl_wait_ready pool$d 20; done

mkfifo "$W/display0.stdin" "$W/display1.stdin"
exec 8<>"$W/display0.stdin" 9<>"$W/display1.stdin"
E2E_CLEANUPS+=("exec 8>&- 9>&-")
DISPLAY=$DISPLAY_0 ZANTHIC_CONNECTION_OPTIONS_FILE=$(role display) pl_spawn --stdin "$W/display0.stdin" \
  display0 "$W/display0.log" "$(pl_bin display_demo)" --command-ttl 5
DISPLAY=$DISPLAY_1 ZANTHIC_CONNECTION_OPTIONS_FILE=$(role display) pl_spawn --stdin "$W/display1.stdin" \
  display1 "$W/display1.log" "$(pl_bin display_demo)" --command-ttl 5 \
  --image-address "$video1" --regions-address "$faces1"
for d in 0 1; do pl_wait_line display$d 'Starting Image Display' 20; done
sleep 1

ZANTHIC_CONNECTION_OPTIONS_FILE=$(role camera) pl_spawn camera0 "$W/camera0.log" \
  "$(pl_bin camera_host)" --start-now --source "$W/marked.avi" --loop --frame-length 50
ZANTHIC_CONNECTION_OPTIONS_FILE=$(role camera) pl_spawn camera1 "$W/camera1.log" \
  "$(pl_bin camera_host)" --start-now --source "$W/mirrored.avi" --loop --frame-length 50 \
  --source-id cam1
for d in 1 2; do pl_wait_line pool$d 'num faces' 20; done
sleep 2

# snapshots CAMERA PREFIX: a series of screenshots of that camera's display.
snapshots() {
  DISPLAY=$(eval echo "\$DISPLAY_$1") e2e_take_snapshots "$2" 8 0.3
}
# own_circles CAMERA PREFIX: the series shows that camera's frames with their own circles.
own_circles() {
  local log=$W/probe.log with
  [[ $1 == 1 ]] && log=$W/probe1.log
  # shellcheck disable=SC2046  # one argument a name
  with=$(E2E_PROBE_LOG=$log e2e_check_own_circles $(for i in $(seq 1 8); do echo "$2-$i"; done)) \
    || { fail "camera $1's display showed a frame without its own circles ($2)"; return; }
  say "camera $1 ($2): $with of 8 screenshots had circles, each on its own camera's frame"
  check "circles on camera $1's frames ($2)" test "$with" -ge 3
}
for c in 0 1; do snapshots $c before-cam$c; done
for c in 0 1; do own_circles $c before-cam$c; done

# A pooled detector dies mid-run; the other carries both cameras.
kill -KILL "$(pl_pid pool1)"
pl_wait_exit pool1 5 || true
t_kill=$(now)
sleep 2
for c in 0 1; do snapshots $c after-cam$c; done
for c in 0 1; do own_circles $c after-cam$c; done

# Lists: each names a frame of its own camera, none names a frame twice.
lists=$("$ZANTHIC_PYTHON" - "$W/probe.log" "$W/probe1.log" "$t_kill" <<'PY'
import sys
def read(path):
    frames, lists = set(), []
    for line in open(path):
        f = line.split()
        ids = [x.split("=", 1)[1] for x in f if x.startswith(("id=", "cid="))]
        if len(f) > 3 and f[1] == "video" and f[3] != "undecodable":
            frames.add(ids[0])
        elif len(f) > 3 and f[1] == "faces":
            lists.append((float(f[0]), ids[0]))
    return frames, lists
(frames0, lists0), (frames1, lists1) = read(sys.argv[1]), read(sys.argv[2])
kill = float(sys.argv[3])
twice = len(lists0) - len({i for _, i in lists0}) + len(lists1) - len({i for _, i in lists1})
foreign = sum(i not in frames0 for _, i in lists0) + sum(i not in frames1 for _, i in lists1)
after = [sum(t > kill for t, _ in l) for l in (lists0, lists1)]
print(len(lists0), len(lists1), twice, foreign, after[0], after[1])
PY
)
read -r n0 n1 twice foreign after0 after1 <<<"$lists"
say "lists: cam0 $n0, cam1 $n1; named twice $twice; naming another camera's or no frame $foreign;" \
  "after the kill cam0 $after0, cam1 $after1"
check "no list names a frame twice" test "$twice" -eq 0
check "every list names a frame of its own camera" test "$foreign" -eq 0
check "both cameras get lists after a pooled detector died" eval "(( after0 >= 10 && after1 >= 10 ))"
check "the pooled detectors shared the frames" eval \
  "grep -q 'cid=cam0' '$W/probe.log' && grep -q 'num faces' '$W/pool1.log' && grep -q 'num faces' '$W/pool2.log'"

printf q >&8; printf q >&9
for d in 0 1; do
  if pl_wait_exit display$d 10; then
    check "q ends display $d with status 0" test "${PL_STATUS_OF[display$d]}" -eq 0
  else
    fail "display $d did not end within 10 s of q"
  fi
done
for name in camera0 camera1 pool2; do
  pl_stop "$name" 10 || fail "$name did not stop at SIGTERM"
  check "$name stops with status 0 at SIGTERM" test "${PL_STATUS_OF[$name]}" -eq 0
done
pl_stop_all
kill "$XVFB_PID_0" "$XVFB_PID_1" 2>/dev/null; wait "$XVFB_PID_0" "$XVFB_PID_1" 2>/dev/null || true
check "no process is left" e2e_check_no_leftovers
e2e_finish
