#!/usr/bin/env bash
# The pipeline on the sample video while a hostile peer sends a rotating mix
# at 50 messages a second (image records describing huge images in a few
# bytes, lists of giant circles aimed at real frames, undecodable bodies,
# records under another content type, JPEG frames that cost far more to
# decode than their bytes): the window keeps at least 90 % of
# the frames it shows without them, no process grows past twice its own
# peak without them, none ends, and the bad bodies write about one line a
# second. ZANTHIC_HOSTILE_SECONDS sets how long the mix runs (default 60).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe hostile_traffic
seconds=${ZANTHIC_HOSTILE_SECONDS:-60}
e2e_use_broker_and_display
W=$E2E_WORK
e2e_start_pipeline
roles=(camera facedetect display)

# sample_rss FILE SECONDS: once a second, "ROLE KIB" for each process.
sample_rss() {
  local end=$(( SECONDS + $2 )) r
  while (( SECONDS < end )); do
    for r in "${roles[@]}"; do echo "$r $(pl_rss_kib "$(pl_pid "$r")")"; done >>"$1"
    sleep 1
  done
}
peak() { awk -v r="$2" '$1 == r && $2 > m { m = $2 } END { print m + 0 }' "$1"; }

sleep 5
t0=$(now)
sample_rss "$W/rss-before.txt" 20
t1=$(now)
pl_spawn hostile "$W/hostile.log" "$(pl_bin hostile_traffic)" --rate 50 --seconds "$seconds"
sleep 2
t2=$(now)
sample_rss "$W/rss-during.txt" $(( seconds - 3 ))
t3=$(now)
pl_wait_exit hostile 20 || fail "hostile_traffic did not finish"
grep -h 'sent' "$W/hostile.log" | cut -d' ' -f2- | sed "s/^/[$E2E_NAME] /"

shown_before=$(e2e_shown_rate "$W/display_probe.log" "$t0" "$t1")
shown_during=$(e2e_shown_rate "$W/display_probe.log" "$t2" "$t3")
say "frames shown/s without the hostile mix $shown_before, with it $shown_during"
check "the window keeps at least 90 % of its frames" at_least "$shown_during" 0.9 "$shown_before"
for r in "${roles[@]}"; do
  before=$(peak "$W/rss-before.txt" "$r") during=$(peak "$W/rss-during.txt" "$r")
  say "$r: peak resident memory $before KiB without the mix, $during KiB with it"
  check "$r stays within twice its own peak" test "$during" -le $(( 2 * before ))
done
check "every process is still running" eval 'pl_alive display && pl_alive camera && pl_alive facedetect'
lists_after=$(awk -v t="$t3" '$2 == "faces" && $3 > t && $4 != "undecodable" && $4 + 0 > 0' "$W/probe.log" | wc -l)
sleep 2
lists_after=$(awk -v t="$t3" '$2 == "faces" && $3 > t && $4 != "undecodable" && $4 + 0 > 0' "$W/probe.log" | wc -l)
check "faces are still detected afterwards" test "$lists_after" -ge 5
# The bad bodies' lines: about one a second per kind, not one per body.
for log in facedetect_host display_demo; do
  n=$(grep -cE 'Could not unpack|Error decoding avro|Bad Image Data|Refused a message' "$W/$log.log" || true)
  say "$log: $n lines about bad messages in about $seconds s"
  check "$log writes about one line a second per kind" test "$n" -le $(( 6 * (seconds + 10) ))
done

e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
