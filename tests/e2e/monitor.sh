#!/usr/bin/env bash
# aq_monitor on a running pipeline (camera_host on the sample video,
# facedetect_host): the rates it prints for the two topics agree within 5 %
# with the hosts' own status lines over the same seconds, its --json lines
# parse, its figures make sense (sizes, ages, faces, listed share), and it
# ends by itself at --seconds, in text mode too.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host aq_monitor
e2e_use_broker
e2e_drain_command_queues
W=$E2E_WORK
SECONDS_WATCHED=10

pl_spawn facedetect "$W/facedetect_host.log" "$(pl_bin facedetect_host)" --start-now --status-interval 1
pl_spawn camera "$W/camera_host.log" "$(pl_bin camera_host)" --start-now \
  --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop --status-interval 1
pl_wait_line camera 'published [1-9][0-9]* frames' 20
pl_wait_line facedetect 'detected [1-9][0-9]* frames' 20
sleep 1

t0=$(now)
status=0
timeout 30 "$(pl_bin aq_monitor)" --json --seconds "$SECONDS_WATCHED" >"$W/monitor.json" 2>"$W/monitor.err" || status=$?
t1=$(now)
check "aq_monitor --seconds ends by itself with status 0" test "$status" -eq 0
check "... after about $SECONDS_WATCHED s" awk -v a="$t0" -v b="$t1" -v n="$SECONDS_WATCHED" 'BEGIN { exit !(b - a >= n && b - a < n + 4) }'

# The hosts' own rates over the monitor's seconds, from their cumulative counts.
host_rate() {
  awk -v verb="$2" -v a="$3" -v b="$4" '$2 == verb && $4 == "frames" && $1 >= a && $1 <= b {
      if (!n++) { n0 = $3; t0 = $1 } n1 = $3; t1 = $1 }
    END { if (t1 > t0) printf "%.2f\n", (n1 - n0) / (t1 - t0); else print 0 }' "$1"
}
camera_rate=$(host_rate "$W/camera_host.log" published "$t0" "$t1")
detector_rate=$(host_rate "$W/facedetect_host.log" detected "$t0" "$t1")
verdict=$("$ZANTHIC_PYTHON" "$(dirname "$0")/monitor_verdict.py" \
  "$W/monitor.json" "$camera_rate" "$detector_rate" "$SECONDS_WATCHED") && ok=1 || ok=0
say "aq_monitor: $verdict"
check "the --json lines parse and agree with the hosts within 5 %" test "$ok" -eq 1

timeout 10 "$(pl_bin aq_monitor)" --seconds 2 "vision.VideoTopic1; {create: always, node: {type: topic}}" \
  >"$W/monitor.txt" 2>&1 || fail "aq_monitor --seconds 2 did not end by itself with status 0"
check "text lines name the address and its rate" grep -qE '^vision\.VideoTopic1: [0-9.]+ msg/s, [0-9.]+ MB/s, age p50 [0-9]+ ms' "$W/monitor.txt"
check "one text line per second" test "$(grep -c 'msg/s' "$W/monitor.txt")" -eq 2
status=0
"$(pl_bin aq_monitor)" --seconds -1 >"$W/bad.txt" 2>&1 || status=$?
check "a bad --seconds is a usage error" test "$status" -eq 2

for name in camera facedetect; do pl_stop "$name" 10 || fail "$name did not stop at SIGTERM"; done
pl_stop_all
check "no process is left" e2e_check_no_leftovers
e2e_finish
