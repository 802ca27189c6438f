#!/usr/bin/env bash
# scripts/demo with ZANTHIC_DEMO_ENCODING=jpeg: the camera sends JPEG frames,
# the detector finds the faces in them and the display draws white circles
# over the faces, as a subscriber beside the demo sees them listed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe
W=$E2E_WORK
port=$(free_port)
env -u DISPLAY -u ZANTHIC_BROKER -u ZANTHIC_CONNECTION_OPTIONS_FILE \
  ZANTHIC_DEMO_SECONDS=20 ZANTHIC_DEMO_OUT="$W/out" ZANTHIC_DEMO_SHOT_EVERY=5 \
  ZANTHIC_DEMO_ENCODING=jpeg ZANTHIC_BROKER_DIR="$W/broker" ZANTHIC_BROKER_PORT="$port" \
  "$ZANTHIC_ROOT/scripts/demo" --no-build </dev/null >"$W/demo.log" 2>&1 &
demo=$!
wait_for_line() { local i; for i in $(seq 1 $(( $3 * 10 ))); do grep -q "$2" "$1" && return 0; sleep 0.1; done; return 1; }
if wait_for_line "$W/demo.log" '^running' 120; then
  # The probe lists the faces of the frames the window shows, until the demo ends.
  eval "$(ZANTHIC_BROKER_DIR="$W/broker" "$ZANTHIC_ROOT/scripts/broker" env)"
  pl_spawn probe "$W/probe.log" "$(pl_bin pipeline_probe)"
else
  fail "the demo never said it was running"
fi
set +e
wait "$demo"
status=$?
set -e
pl_alive probe && { pl_stop probe 10 || fail "pipeline_probe did not stop at SIGTERM"; }
sed "s/^/[$E2E_NAME] | /" "$W/demo.log"
check "the demo ends with status 0" test "$status" -eq 0
check "the camera sends JPEG frames" grep -q "as JPEG q80" "$W/out/logs/camera_host.log"
# A raw VGA frame's body is 921,617 bytes; a JPEG one of the sample video a few tens of kB.
big=$(awk '$2 == "video" && $4 != "undecodable" { n++; if ($4 > 92161) big++ } END { print (n ? big + 0 : -1) }' "$W/probe.log")
check "the frames on the wire are a tenth of raw ones or less" test "$big" -eq 0
with_faces=$(e2e_count_lists "$W/probe.log" 1)
say "region lists with faces while the probe ran: $with_faces"
check "region lists with faces are published" test "$with_faces" -ge 10
check "the final screenshot shows white circles over the faces" \
  "$ZANTHIC_PYTHON" "$(dirname "$0")/check_circles.py" "$W/out/display-final.png" "$W/probe.log"
check "no process is left" e2e_check_no_leftovers
e2e_finish
