#!/usr/bin/env bash
# The broker is restarted mid-run with reconnect on in the connection
# options: the pipeline carries on within 5 s of the broker being back, and
# camera_host's metrics count the reconnect and show zanthic_broker_connected
# 0 during the outage and 1 after it.
# Uses a node of its own, never the shared test broker.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe
e2e_private_broker
W=$E2E_WORK
(umask 077; sed 's/}[[:space:]]*$/, reconnect: true}/' "$ZANTHIC_CONNECTION_OPTIONS_FILE" >"$W/options")
export ZANTHIC_CONNECTION_OPTIONS_FILE=$W/options
e2e_use_display
e2e_start_pipeline --metrics 0
metrics_url=$(e2e_metrics_url camera)
# figure NAME: the value of camera_host's series NAME now.
figure() {
  "$ZANTHIC_PYTHON" "$(dirname "$0")/scrape_metrics.py" "$metrics_url" \
    | awk -v n="$1" 'index($1, n "{") == 1 { v = $2 } END { print v + 0 }'
}
reconnects() { figure zanthic_broker_reconnects_total; }
sleep 5
check "region lists flow before the restart" test "$(e2e_count_lists "$W/probe.log")" -ge 5
check "camera_host counts no reconnect before the restart" test "$(reconnects)" -eq 0
check "zanthic_broker_connected is 1 before the restart" test "$(figure zanthic_broker_connected)" = 1

say "restarting the broker"
pl_broker_stop "$E2E_BROKER_DIR" >/dev/null
down=$(now)
shown_down=$(e2e_shown "$W/display_probe.log")
sleep 1
connected_during=$(figure zanthic_broker_connected)
check "zanthic_broker_connected is 0 during the outage ($connected_during)" test "$connected_during" = 0
sleep 1
pl_broker_start "$E2E_BROKER_DIR" "$E2E_BROKER_PORT" >/dev/null
up=$(now)
say "broker back after $(awk -v a="$down" -v b="$up" 'BEGIN { printf "%.1f", b - a }') s"
sleep 8
first_list=$(awk -v t="$up" '$2 == "faces" && $3 > t { print $3; exit }' "$W/probe.log")
first_frame=$(awk -v t="$up" '$2 == "video" && $3 > t { print $3; exit }' "$W/probe.log")
if [[ -n $first_list ]]; then
  delay=$(awk -v a="$up" -v b="$first_list" 'BEGIN { printf "%.2f", b - a }')
  say "first frame ${first_frame:+at +$(awk -v a="$up" -v b="$first_frame" 'BEGIN { printf "%.2f", b - a }') s}, first region list at +$delay s after the broker was back"
  check "region lists flow again within 5 s" awk -v d="$delay" 'BEGIN { exit !(d <= 5) }'
else
  fail "no region list after the restart"
fi
shown_now=$(e2e_shown "$W/display_probe.log")
say "frames shown: $shown_down when the broker went down, $shown_now now"
check "the display carries on" test "$shown_now" -gt "$shown_down"
check "every process is still running" eval 'pl_alive display && pl_alive camera && pl_alive facedetect'
count=$(reconnects)
check "zanthic_broker_connected is 1 after it" test "$(figure zanthic_broker_connected)" = 1
check "camera_host's metrics count the reconnect ($count)" test "$count" -ge 1

e2e_quit
pl_broker_stop "$E2E_BROKER_DIR" >/dev/null
check "no process is left" e2e_check_no_leftovers
e2e_finish
