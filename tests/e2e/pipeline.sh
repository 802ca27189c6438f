#!/usr/bin/env bash
# The whole pipeline on the sample video for about 20 s: broker, both hosts
# and display_demo under the test X server, watched from outside by a
# subscriber on both topics and a counter of the frames the window shows.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe x11_snapshot
e2e_use_broker_and_display
video=$ZANTHIC_BUILD_DIR/share/sample.avi
W=$E2E_WORK

e2e_start_probe
pl_start_host facedetect "$W/facedetect_host.log" 20 "$(pl_bin facedetect_host)"
pl_start_host camera "$W/camera_host.log" 20 "$(pl_bin camera_host)" --source "$video" --loop
sleep 1
check "nothing is published before START" test "$(e2e_count_images "$W/probe.log")" -eq 0

e2e_start_display_demo
pl_wait_started 20 facedetect camera
t_face=$(pl_line_time facedetect 'received START')
t_camera=$(pl_line_time camera 'received START')
say "START reached face detection at $t_face, the camera at $t_camera"
check "START reaches face detection first" awk -v a="$t_face" -v b="$t_camera" 'BEGIN { exit !(a <= b) }'

pl_spawn shown "$W/display_probe.log" "$(pl_bin display_probe)" --window-name Display --interval 1
sleep 12
"$(pl_bin x11_snapshot)" --window-name Display --out "$W/display.png" >/dev/null || fail "no screenshot of the Display window"
images=$(e2e_count_images "$W/probe.log")
lists=$(e2e_count_lists "$W/probe.log")
with_faces=$(e2e_count_lists "$W/probe.log" 1)
shown=$(e2e_shown "$W/display_probe.log")
say "in 12 s: $images frames published, $lists region lists ($with_faces with faces), $shown frames shown"
check "frames are published" test "$images" -ge 20
e2e_check_faces_shown "$with_faces" "$shown" "$W/display.png"

e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
