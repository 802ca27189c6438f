#!/usr/bin/env bash
# The hosts started with their units' command lines and a notify socket of
# the test's own: ready, then a clean stop on SIGTERM (see unit_command.py).
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
e2e_need_programs camera_host facedetect_host aq_drain
e2e_use_broker
e2e_drain_command_queues
video=$ZANTHIC_BUILD_DIR/share/sample.avi
[[ -f $video ]] || { fail "no sample video $video (cmake --build --target sample_video)"; e2e_finish; }
check "the hosts run as their units say" \
  "$ZANTHIC_PYTHON" "$(dirname "$0")/unit_command.py" "$ZANTHIC_BUILD_DIR" "$E2E_WORK" "$video"
check "no process is left" e2e_check_no_leftovers
e2e_finish
