#!/usr/bin/env bash
# facedetect_host is killed mid-run and started again: the display carries on.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe
e2e_use_broker_and_display
W=$E2E_WORK
e2e_start_pipeline
sleep 5
before=$(e2e_shown "$W/display_probe.log")
check "frames are shown before the kill" test "$before" -ge 5

kill -KILL "$(pl_pid facedetect)"
pl_wait_exit facedetect 5 || true
say "killed facedetect_host after $before frames shown"
sleep 2
# START was taken by the first one; an operator starts the new one at once.
pl_spawn facedetect2 "$W/facedetect_host2.log" "$(pl_bin facedetect_host)" --start-now
restarted=$(now)
sleep 8
after=$(awk -v t="$restarted" '$2 == "faces" && $3 > t' "$W/probe.log" | wc -l)
shown_rate=$(e2e_shown_rate "$W/display_probe.log" "$(awk -v t="$restarted" 'BEGIN { printf "%.3f", t + 3 }')" "$(now)")
say "after the restart: $after region lists, display at $shown_rate frames/s"
check "the new facedetect_host publishes region lists" test "$after" -ge 5
check "the display carries on" at_least "$shown_rate" 1 1
check "display_demo and camera_host are still running" eval 'pl_alive display && pl_alive camera'

e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
