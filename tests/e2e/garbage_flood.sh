#!/usr/bin/env bash
# A flood of bodies that are not records on the video topic neither stops
# nor noticeably slows the pipeline.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe flood_topic
e2e_use_broker_and_display
W=$E2E_WORK
e2e_start_pipeline
sleep 4
t0=$(now)
sleep 6
t1=$(now)
# 20 garbage bodies for every frame: a flood, yet within what one core of a
# busy CI machine handles beside a detection per frame.
pl_spawn flood "$W/flood.log" "$(pl_bin flood_topic)" --undecodable --rate 200 --seconds 7 --max-bytes 2048
sleep 1
t2=$(now)
sleep 6
t3=$(now)
pl_wait_exit flood 10 || fail "flood_topic did not finish"
grep -h 'sent' "$W/flood.log" | cut -d' ' -f2- | sed "s/^/[$E2E_NAME] /"
lists_before=$(e2e_rate "$W/probe.log" faces "$t0" "$t1")
lists_during=$(e2e_rate "$W/probe.log" faces "$t2" "$t3")
shown_before=$(e2e_shown_rate "$W/display_probe.log" "$t0" "$t1")
shown_during=$(e2e_shown_rate "$W/display_probe.log" "$t2" "$t3")
say "region lists/s before $lists_before, during the flood $lists_during"
say "frames shown/s before $shown_before, during the flood $shown_during"
check "the garbage reaches the face detection" grep -q 'Could not unpack message.' "$W/facedetect_host.log"
check "the garbage reaches the display" grep -q 'Could not unpack message.' "$W/display_demo.log"
check "region lists keep their pace (>= 0.8x)" at_least "$lists_during" 0.8 "$lists_before"
check "the display keeps its pace (>= 0.8x)" at_least "$shown_during" 0.8 "$shown_before"
check "every process is still running" eval 'pl_alive display && pl_alive camera && pl_alive facedetect'

e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
