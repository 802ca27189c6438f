#!/usr/bin/env bash
# scripts/demo --web: display_web runs beside display_demo, the demo prints
# the page's address, the page and its pictures are served there while the
# demo runs, and the demo stops display_web with the rest.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/web_lib.sh"
e2e_need_programs facedetect_host camera_host display_demo display_web
W=$E2E_WORK
port=$(free_port)
env -u DISPLAY -u ZANTHIC_BROKER -u ZANTHIC_CONNECTION_OPTIONS_FILE \
  ZANTHIC_DEMO_SECONDS=16 ZANTHIC_DEMO_OUT="$W/out" ZANTHIC_DEMO_WEB_LISTEN="127.0.0.1:$port" \
  ZANTHIC_BROKER_DIR="$W/broker" ZANTHIC_BROKER_PORT="$(free_port)" \
  "$ZANTHIC_ROOT/scripts/demo" --no-build --web </dev/null >"$W/demo.log" 2>&1 &
demo=$!
url=
for _ in $(seq 1 600); do
  url=$(grep -oE 'in a web browser: http://[^ ]+/' "$W/demo.log" | grep -oE 'http://[^ ]+/' || true)
  [[ -n $url ]] && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
check "the demo prints the page's address on the port asked for" test "$url" = "http://127.0.0.1:$port/"
frames=0
for _ in $(seq 1 100); do
  frames=$(web_figure "$url" frames 2>/dev/null || echo 0)
  (( frames > 0 )) && break
  sleep 0.1
done
check "the page is served while the demo runs" test "$(web_code "$url")" = 200
check "display_web shows the pipeline's pictures (frames $frames)" test "$frames" -gt 0
status=0
wait "$demo" || status=$?
sed "s/^/[$E2E_NAME] | /" "$W/demo.log"
check "the demo ends with status 0" test "$status" -eq 0
check "display_web ended with the demo" test "$(web_code "$url")" = 000
check "no process is left" e2e_check_no_leftovers
e2e_finish
