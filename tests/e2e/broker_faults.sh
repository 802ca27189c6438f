#!/usr/bin/env bash
# Every program ends within 3 s of being told (SIGTERM for the hosts, q for
# display_demo) whatever the broker does: not yet there, frozen (SIGSTOP) or
# stopped. With the default settings (reconnect on) hosts started before
# the broker wait for it and then run; with reconnect switched off a lost
# broker ends each host with status 1, so that a supervisor restarts it.
# Uses a node of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe
e2e_use_display
W=$E2E_WORK
video=$ZANTHIC_BUILD_DIR/share/sample.avi
e2e_private_broker
broker_pid() { cat "$E2E_BROKER_DIR/rabbitmq.pid"; }

start_programs() {
  pl_spawn facedetect "$W/facedetect_host.$1.log" "$(pl_bin facedetect_host)" --status-interval 1
  pl_spawn --notify camera "$W/camera_host.$1.log" "$(pl_bin camera_host)" --source "$video" --loop --status-interval 1
  e2e_start_display_demo
}
# Tells every program to stop and checks that each is gone within 3 s.
stop_within_3s() {
  local name t0 took
  t0=$(now)
  e2e_send_q
  for name in facedetect camera; do kill -TERM "$(pl_pid "$name")"; done
  for name in display facedetect camera; do
    if pl_wait_exit "$name" 3; then
      took=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
      say "$1: $name gone after $took s"
    else
      fail "$1: $name still runs 3 s after it was told to stop"
      pl_stop "$name" 1 || true
    fi
  done
  pl_close_display_input
}

# Not yet there: the broker is stopped before the programs start.
pl_broker_stop "$E2E_BROKER_DIR" >/dev/null
start_programs absent
sleep 3
stop_within_3s "broker not yet there"

# Started 10 s before the broker, the hosts wait for it and then run.
start_programs late
sleep 10
pl_broker_start "$E2E_BROKER_DIR" "$E2E_BROKER_PORT" >/dev/null
say "broker up after 10 s"
if pl_wait_running camera 30 && pl_wait_line facedetect 'detected [1-9][0-9]* frames' 30; then
  say "ok: hosts started before the broker run once it is there"
else
  fail "hosts started before the broker do not run"
fi

# Frozen broker.
kill -STOP "$(broker_pid)"
sleep 2
stop_within_3s "broker frozen"
kill -CONT "$(broker_pid)"

# Stopped broker, mid-run.
start_programs stopped
pl_wait_line facedetect 'detected [1-9][0-9]* frames' 30 || fail "the pipeline does not run"
pl_broker_stop "$E2E_BROKER_DIR" >/dev/null
sleep 2
stop_within_3s "broker stopped"

# Without reconnect a lost broker ends the hosts with status 1.
pl_broker_start "$E2E_BROKER_DIR" "$E2E_BROKER_PORT" >/dev/null
(umask 077; sed 's/}[[:space:]]*$/, reconnect: false}/' "$ZANTHIC_CONNECTION_OPTIONS_FILE" >"$W/options")
export ZANTHIC_CONNECTION_OPTIONS_FILE=$W/options
start_programs noreconnect
pl_wait_line facedetect 'detected [1-9][0-9]* frames' 30 || fail "the pipeline does not run without reconnect"
pl_broker_stop "$E2E_BROKER_DIR" >/dev/null
pl_broker_start "$E2E_BROKER_DIR" "$E2E_BROKER_PORT" >/dev/null
for name in facedetect camera; do
  if pl_wait_exit "$name" 10; then
    check "$name ends with status 1 when the broker is lost for good" test "${PL_STATUS_OF[$name]}" -eq 1
  else
    fail "$name still runs after losing the broker without reconnect"
  fi
done
if pl_wait_exit display 10; then
  check "display_demo ends with status 1 when the broker is lost for good" test "${PL_STATUS_OF[display]}" -eq 1
else
  fail "display_demo still runs after losing the broker without reconnect"
fi

pl_stop_all
check "no process is left" e2e_check_no_leftovers
e2e_finish
