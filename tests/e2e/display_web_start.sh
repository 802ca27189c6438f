#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval texts expand later, on purpose
# display_web beside hosts that wait for START, camera cam1's: alone it sends
# no START, and its /status.json and log say that it waits for frames (not
# that detection keeps up) and that the broker is connected, as it is; it
# logs no START it never got. With --send-start it starts that camera's hosts
# itself, and the frames come with their lists.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/web_lib.sh"
e2e_need_programs facedetect_host camera_host display_web
e2e_private_broker
export ZANTHIC_BROKER=127.0.0.1:$E2E_BROKER_PORT
export ZANTHIC_CONNECTION_OPTIONS_FILE=$E2E_BROKER_DIR/connection-options
W=$E2E_WORK
video=$ZANTHIC_BUILD_DIR/share/sample.avi
[[ -f $video ]] || { fail "no sample video $video (cmake --build --target sample_video)"; e2e_finish; }

pl_start_host face "$W/face.log" 20 "$(pl_bin facedetect_host)" --status-interval 1 \
  --image-address 'vision.VideoTopic1.cam1; {create: always, node: {type: topic}}' \
  --regions-address 'vision.FaceTopic1.cam1; {create: always, node: {type: topic}}'
pl_start_host camera "$W/camera.log" 20 "$(pl_bin camera_host)" --source "$video" --loop \
  --source-id cam1 --frame-length 50
for h in face camera; do
  check "$h waits on cam1's command queue" grep -q 'waiting for START on vision\.[A-Za-z]*CmdQueue1\.cam1$' "$W/$h.log"
done

web_start alone "$W/alone.log" --listen 127.0.0.1:0 --source-id cam1
sleep 2
json=$(curl -s --max-time 5 "${WEB_URL}status.json")
say "alone: $json"
check "alone, /status.json says it waits for frames" eval '[[ $json == *"\"frames\":0,"* && $json == *"\"detection\":\"waiting for frames\""* ]]'
check "... and that the broker is connected" eval '[[ $json == *"\"brokerConnected\":true"* ]]'
check "... and its status line says so" grep -q 'shown 0 frames.*(waiting for frames)' "$W/alone.log"
check "it logs no START it never got" test "$(grep -c 'received Start Command' "$W/alone.log")" -eq 0
check "its page shows the state as it comes" grep -q '"waiting for frames"' <(curl -s --max-time 5 "$WEB_URL")
for h in face camera; do
  check "$h still waits for START" test "$(grep -c 'received Start Command' "$W/$h.log")" -eq 0
done
pl_stop alone 10 || fail "display_web did not stop at SIGTERM"

web_start sending "$W/sending.log" --listen 127.0.0.1:0 --source-id cam1 --send-start
check "with --send-start it says where START went" \
  grep -q 'sent START to vision.FaceCmdQueue1.cam1 and vision.CamCmdQueue1.cam1$' "$W/sending.log"
for h in face camera; do
  pl_wait_line $h 'received Start Command' 20 || fail "--send-start did not start $h"
done
ok=0
for _ in $(seq 1 100); do
  json=$(curl -s --max-time 5 "${WEB_URL}status.json")
  [[ $json == *'"detection":"ok"'* && $json != *'"frames":0,'* ]] && { ok=1; break; }
  sleep 0.2
done
say "with --send-start: $json"
check "with --send-start frames come with their lists" test "$ok" -eq 1
for p in sending face camera; do
  pl_stop $p 10 || fail "$p did not stop at SIGTERM"
  check "$p ended with status 0" test "${PL_STATUS_OF[$p]}" = 0
done
e2e_finish
