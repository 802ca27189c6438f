#!/usr/bin/env bash
# scripts/demo on a recording: a few seconds of the camera's video topic,
# recorded with aq_record, are replayed in a loop (ZANTHIC_DEMO_RECORDING) in
# place of camera_host; the detector publishes region lists for the replayed
# frames and display_demo shows them. A recording that holds other topics
# too, or none, is refused with status 2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo aq_record aq_replay
W=$E2E_WORK
e2e_private_broker
eval "$(ZANTHIC_BROKER_DIR=$E2E_BROKER_DIR "$ZANTHIC_ROOT/scripts/broker" env)"
VIDEO="vision.VideoTopic1; {create: always, node: {type: topic}}"
FACES="vision.FaceTopic1; {create: always, node: {type: topic}}"

pl_spawn facedetect "$W/facedetect_host.log" "$(pl_bin facedetect_host)" --start-now
pl_spawn --notify rec "$W/rec.log" "$(pl_bin aq_record)" --out "$W/video.avro" "$VIDEO"
pl_spawn --notify rec_both "$W/rec_both.log" "$(pl_bin aq_record)" --out "$W/both.avro" "$VIDEO" "$FACES"
pl_wait_ready rec 20
pl_wait_ready rec_both 20
pl_spawn camera "$W/camera_host.log" "$(pl_bin camera_host)" --start-now \
  --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop
sleep 5
pl_stop camera 10 || fail "camera_host did not stop at SIGTERM"
sleep 1  # the last lists
pl_stop facedetect 10 || fail "facedetect_host did not stop at SIGTERM"
pl_stop rec 10 || fail "aq_record did not stop at SIGTERM"
pl_stop rec_both 10 || fail "aq_record did not stop at SIGTERM"

demo() {
  env -u DISPLAY ZANTHIC_DEMO_OUT="$W/out" ZANTHIC_BROKER_DIR="$E2E_BROKER_DIR" \
    ZANTHIC_BROKER_PORT="$E2E_BROKER_PORT" "$@" "$ZANTHIC_ROOT/scripts/demo" --no-build </dev/null
}
for bad in both.avro missing.avro; do
  set +e
  demo ZANTHIC_DEMO_RECORDING="$W/$bad" >"$W/demo_$bad.log" 2>&1
  status=$?
  set -e
  check "the demo refuses $bad with status 2" test "$status" -eq 2
  check "... and says why" grep -qE '^demo: (no recording at|the recording .* holds)' "$W/demo_$bad.log"
done

set +e
demo ZANTHIC_DEMO_RECORDING="$W/video.avro" ZANTHIC_DEMO_SECONDS=12 >"$W/demo.log" 2>&1
status=$?
set -e
sed "s/^/[$E2E_NAME] | /" "$W/demo.log"
check "the demo on a recording ends with status 0" test "$status" -eq 0
check "it replays the recording in place of the camera" grep -q "aq_replay --loop" "$W/demo.log"
lists=$(grep -oE 'detected [0-9]+ frames' "$W/out/logs/facedetect_host.log" | tail -n 1 | grep -oE '[0-9]+' || echo 0)
shown=$(grep -oE 'shown [0-9]+ frames' "$W/out/logs/display_demo.log" | tail -n 1 | grep -oE '[0-9]+' || echo 0)
say "region lists published: $lists, frames shown: $shown"
check "region lists come back for the replayed frames" test "$lists" -ge 20
check "display_demo shows the replayed frames with their lists" test "$shown" -ge 20
check "no process is left" e2e_check_no_leftovers
e2e_finish
