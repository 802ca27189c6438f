#!/usr/bin/env bash
# scripts/demo without a window system or a terminal: it runs for
# ZANTHIC_DEMO_SECONDS under its own Xvfb and broker, prints its steps and
# status lines, writes screenshots, and leaves no process behind.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
W=$E2E_WORK
set +e
env -u DISPLAY -u ZANTHIC_BROKER -u ZANTHIC_CONNECTION_OPTIONS_FILE \
  ZANTHIC_DEMO_SECONDS=14 ZANTHIC_DEMO_OUT="$W/out" ZANTHIC_DEMO_SHOT_EVERY=5 \
  ZANTHIC_BROKER_DIR="$W/broker" ZANTHIC_BROKER_PORT="$(free_port)" \
  "$ZANTHIC_ROOT/scripts/demo" </dev/null >"$W/demo.log" 2>&1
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
check "it prints no password" eval '! grep -qF "$(sed -n "s/.*password: *\([^,}]*\).*/\1/p" "$W/broker/connection-options")" "$W/demo.log" "$W"/out/logs/*.log'
check "no process is left" e2e_check_no_leftovers
e2e_finish
