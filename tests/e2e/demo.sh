#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval, bash -c and awk texts expand later, on purpose
# scripts/demo without a window system or a terminal: it runs for
# ZANTHIC_DEMO_SECONDS under its own Xvfb and broker, prints its steps and
# status lines, writes screenshots, and leaves no process behind.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
W=$E2E_WORK
# demo OUT BROKER_DIR [SECONDS] [ARGS...]: scripts/demo with no window
# system, terminal or broker settings, on the given folders.
demo() {
  env -u DISPLAY -u ZANTHIC_BROKER -u ZANTHIC_CONNECTION_OPTIONS_FILE \
    ZANTHIC_DEMO_SECONDS="${3:-14}" ZANTHIC_DEMO_OUT="$1" ZANTHIC_DEMO_SHOT_EVERY=5 \
    ZANTHIC_BROKER_DIR="$2" ZANTHIC_BROKER_PORT="$(free_port)" \
    "$ZANTHIC_ROOT/scripts/demo" "${@:4}" </dev/null
}
demo "$W/out" "$W/broker" 22 >"$W/demo.log" 2>&1 &
first=$!
wait_for_line() { local _; for _ in $(seq 1 $(( $3 * 10 ))); do grep -q "$2" "$1" && return 0; sleep 0.1; done; return 1; }
if wait_for_line "$W/demo.log" '^running' 120; then
  # A second demo on the same folders is refused at once; one on folders
  # of its own runs beside the first.
  # shellcheck disable=SC2034  # read by the eval of check
  t0=$SECONDS status=0
  demo "$W/out" "$W/broker" 5 --no-build >"$W/same.log" 2>&1 || status=$?
  # The first demo runs in a subshell of this one ($first).
  # shellcheck disable=SC2034  # read by the eval of check
  named=$(sed -n 's/.*is in use by another demo, process \([0-9]*\) .*/\1/p' "$W/same.log")
  check "a second demo on the same folders is refused at once, naming the first" \
    eval '(( status != 0 && SECONDS - t0 <= 5 )) && [[ -n $named && $(ps -o ppid= -p "$named" | tr -d " ") == "$first" ]]'
  status=0
  demo "$W/out2" "$W/broker2" 6 --no-build >"$W/beside.log" 2>&1 || status=$?
  check "a demo on folders of its own runs beside it" \
    eval '(( status == 0 )) && grep -q "^demo: done" "$W/beside.log" && test -s "$W/out2/display-final.png"'
else
  fail "the demo never said it was running"
fi
set +e
wait "$first"
status=$?
set -e
sed "s/^/[$E2E_NAME] | /" "$W/demo.log"
check "the demo ends with status 0" test "$status" -eq 0
check "it shows its set-up steps and how long they took" \
  eval 'grep -q "^==> build" "$W/demo.log" && grep -q "took [0-9]*s" "$W/demo.log"'
check "it prints status lines with frames published, lists published and frames shown" \
  grep -qE '^\[ *[0-9]+s\] frames published [0-9.]+/s, lists published [0-9.]+/s, frames shown [0-9.]+/s' "$W/demo.log"
check "its status lines give the age of what is shown" \
  grep -qE 'frames shown [0-9.]+/s, age of what is shown p50 [0-9]+ ms, p95 [0-9]+ ms$' "$W/demo.log"
check "it writes screenshots every few seconds and one at the end" \
  eval 'ls "$W"/out/display-0*.png >/dev/null 2>&1 && test -s "$W/out/display-final.png"'
# shellcheck disable=SC2034  # read by the eval of check
iso='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} '
check "each line of its logs begins with its local time, ISO 8601" \
  eval 'test -s "$W/out/logs/camera_host.log" && ! grep -hvE "$iso" "$W"/out/logs/*.log | grep -q .'
check "it prints no password" eval '! grep -qF "$(sed -n "s/.*password: *\([^,}]*\).*/\1/p" "$W/broker/connection-options")" "$W/demo.log" "$W"/out/logs/*.log'
check "no process is left" e2e_check_no_leftovers
e2e_finish
