#!/usr/bin/env bash
# Frames keep their identity through the pipeline. Started in the order
# display_demo uses, the window shows each frame with its own circles from
# the first frame on (frames carry their number in the pixels); with the
# camera slower than detection every frame gets its list; a detector killed
# with kill -9 and started again does not shift the pairing; and once every
# program has stopped (q, SIGTERM, kill -9) no subscription queue is left
# filling on the broker.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe mark_video x11_snapshot flood_topic
e2e_use_broker_and_display
W=$E2E_WORK
e2e_marked_video
e2e_start_probe
pl_start_pipeline "$W" 20 "$(pl_bin facedetect_host)" --status-interval 1 \
  -- "$(pl_bin camera_host)" --source "$W/marked.avi" --loop -- "$(pl_bin display_demo)"
# The first frame the window shows, as soon as one is painted.
for i in $(seq 1 50); do
  e2e_snapshot first 10000 >"$W/first.t" || { fail "the Display window did not appear"; break; }
  seen=$("$ZANTHIC_PYTHON" "$(dirname "$0")/frame_circles.py" "$W/first.png" "$W/probe.log" \
    --at "$(cat "$W/first.t")" 2>&1) || true
  [[ $seen == *"no frame mark"* ]] || break
  sleep 0.1
done
e2e_take_snapshots early 8 0.3
# shellcheck disable=SC2046  # one argument a name
with=$(e2e_check_own_circles first $(for i in $(seq 1 8); do echo "early-$i"; done)) \
  || fail "a frame was shown without its own circles"
say "from the first frame on: $with of 9 screenshots had circles, each on its own frame"
check "circles on the first frames shown" test "$with" -ge 3
sleep 3

# The camera (10 frames/s) is slower than detection: no frame is skipped.
t_kill=$(now)
kill -KILL "$(pl_pid facedetect)"
pl_wait_exit facedetect 5 || true
unlisted=$("$ZANTHIC_PYTHON" - "$W/probe.log" "$t_kill" <<'PY'
import sys
frames, lists = [], set()
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) > 4 and f[1] == "video" and f[3] != "undecodable":
        frames.append((float(f[2]), [x[3:] for x in f if x.startswith("id=")][0]))
    elif len(f) > 3 and f[1] == "faces":
        lists.add([x[4:] for x in f if x.startswith("cid=")][0])
first = next(t for t, i in frames if i in lists)
kill = float(sys.argv[2])
inside = [i for t, i in frames if first <= t < kill - 0.5]
print(len([i for i in inside if i not in lists]), len(inside))
PY
)
say "frames without a list while detection kept up: ${unlisted% *} of ${unlisted#* }"
check "every frame got its list while detection kept up" test "${unlisted% *}" -eq 0
# shellcheck disable=SC2016  # expanded by eval, later
check "the detector skipped no frame" eval '! grep -E "skipped [1-9]" "$W/facedetect_host.log"'

# A new detector: the pairing carries on, each frame with its own list.
sleep 1
pl_spawn facedetect2 "$W/facedetect_host2.log" "$(pl_bin facedetect_host)" --start-now
pl_wait_line facedetect2 'num faces' 20
sleep 2
e2e_take_snapshots after 8 0.3
# shellcheck disable=SC2046  # one argument a name
with=$(e2e_check_own_circles $(for i in $(seq 1 8); do echo "after-$i"; done)) \
  || fail "a frame was shown without its own circles after the restart"
say "after the restart: $with of 8 screenshots had circles, each on its own frame"
check "circles after the detector's restart" test "$with" -ge 3

e2e_quit
# Nothing subscribes any more; what the programs left must not keep filling.
expires_s=$(( ${ZANTHIC_BROKER_SUBSCRIPTION_EXPIRES_MS:-15000} / 1000 ))
pl_spawn flood "$W/flood.log" "$(pl_bin flood_topic)" --rate 20 --seconds $(( expires_s + 20 ))
filling=
for i in $(seq 1 $(( (expires_s + 15) * 2 ))); do
  sleep 0.5
  filling=$(e2e_broker_queues | awk '$1 ~ /^amq\.gen-/ && $3 == 0 && $2 > 0 { print $1 }')
  [[ -z $filling ]] && break
done
pl_stop flood 5 || true
say "subscription queues without consumers that still fill: ${filling:-none}"
check "no subscription queue is left filling" test -z "$filling"
check "no process is left" e2e_check_no_leftovers
e2e_finish
