#!/usr/bin/env bash
# display_demo in the pipeline on the sample video for a few seconds, under
# the test X server: the window shows frames, and the demo's standard error
# holds no line from the window toolkit (such lines, e.g. "QObject::killTimer:
# Timers cannot be stopped from another thread", say that what the toolkit
# made for the thread showing the window was touched on another thread, as at
# the exit), neither while it runs nor at its end.
# shellcheck disable=SC2016  # the bash -c and eval texts expand later, on purpose
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo display_probe
e2e_use_broker_and_display
video=$ZANTHIC_BUILD_DIR/share/sample.avi
W=$E2E_WORK

pl_start_host facedetect "$W/facedetect_host.log" 20 "$(pl_bin facedetect_host)"
pl_start_host camera "$W/camera_host.log" 20 "$(pl_bin camera_host)" --source "$video" --loop
# Standard error apart from the output, which the usual log keeps.
e2e_start_display_demo_errors() {
  pl_start_display "$W/display.stdin" "$W/display_demo.log" \
    bash -c 'exec "$0" "$@" 2>"$ZANTHIC_DEMO_ERRORS"' "$(pl_bin display_demo)" "$@"
}
ZANTHIC_DEMO_ERRORS=$W/display_demo.stderr
export ZANTHIC_DEMO_ERRORS
# A login session has a runtime folder of its own; without one the toolkit
# says that it made one up, which is the environment's line, not the demo's.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  XDG_RUNTIME_DIR=$W/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
e2e_start_display_demo_errors --status-interval 1
pl_wait_started 20 facedetect camera || fail "the hosts did not start"
pl_spawn shown "$W/display_probe.log" "$(pl_bin display_probe)" --window-name Display --interval 1
# A few frames shown is enough: the window and its toolkit are up.
for _ in $(seq 1 200); do
  (( $(e2e_shown "$W/display_probe.log") >= 5 )) && break
  sleep 0.1
done
shown=$(e2e_shown "$W/display_probe.log")
say "display_demo showed $shown frames"
check "the display shows frames" test "$shown" -ge 5

e2e_quit
sed "s/^/[$E2E_NAME] stderr | /" "$W/display_demo.stderr" >&2
check "display_demo writes no window toolkit line to standard error" \
  eval '! grep -qE "^(Q[A-Za-z]+:|qt\.)" "$W/display_demo.stderr"'
check "no process is left" e2e_check_no_leftovers
e2e_finish
