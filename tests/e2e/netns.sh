#!/usr/bin/env bash
# Across hosts: the broker, each host and display_demo in a network
# namespace of its own, joined by a bridge, so that every connection goes
# over a real address and not over loopback. Needs root and iproute2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe x11_snapshot
W=$E2E_WORK
source "$(dirname "$0")/netns_lib.sh"
netns_setup 231 broker facedetect camera display

# A node of scripts/broker's, listening on the broker namespace's bridge
# address, with a password of its own.
netns_start_broker

e2e_use_display
pl_spawn --notify probe "$W/probe.log" ip netns exec "$(netns_name display)" "$(pl_bin pipeline_probe)"
pl_wait_ready probe 30
pl_start_pipeline "$W" 30 ip netns exec "$(netns_name facedetect)" "$(pl_bin facedetect_host)" \
  -- ip netns exec "$(netns_name camera)" "$(pl_bin camera_host)" --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop \
  -- ip netns exec "$(netns_name display)" "$(pl_bin display_demo)"
check "START reaches face detection first" awk -v a="$(pl_line_time facedetect 'received START')" \
  -v b="$(pl_line_time camera 'received START')" 'BEGIN { exit !(a <= b) }'
pl_spawn shown "$W/display_probe.log" "$(pl_bin display_probe)" --window-name Display --interval 1
sleep 12
"$(pl_bin x11_snapshot)" --window-name Display --out "$W/display.png" >/dev/null || fail "no screenshot of the Display window"

for role in facedetect camera display; do
  peers=$(netns_peers "$role" 5672 | tr '\n' ' ')
  check "$role talks to the broker over $(netns_ip broker) from $(netns_ip "$role") ($peers)" \
    eval "[[ '$peers' == *'$(netns_ip broker):5672'* ]]"
done
with_faces=$(e2e_count_lists "$W/probe.log" 1)
shown=$(e2e_shown "$W/display_probe.log")
say "$(e2e_count_images "$W/probe.log") frames, $with_faces region lists with faces, $shown frames shown"
e2e_check_faces_shown "$with_faces" "$shown" "$W/display.png"

e2e_quit
ns_broker stop >/dev/null 2>&1 || true
check "no process is left" e2e_check_no_leftovers
netns_teardown
check "no namespace or bridge is left" netns_gone
e2e_finish
