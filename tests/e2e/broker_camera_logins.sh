#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval and bash -c texts expand later, on purpose
# The cameras' own logins (ZANTHIC_BROKER_CAMERAS): camera-ID may publish on
# its own camera's video topic only, never on another camera's; the shared
# camera login still publishes on any; a later start without the setting
# keeps the logins; remove-camera ends one. Uses a node of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs aq_drain flood_topic
W=$E2E_WORK
ulimit -c 0  # the tools abort when the broker refuses them; no core files
source "$(dirname "$0")/broker_hygiene_lib.sh"

ZANTHIC_BROKER_CAMERAS=cam0,cam1 e2e_private_broker
A=$E2E_BROKER_DIR
read -r node_a _ <"$A/node"
broker_log=$A/log/$node_a.log

files_ok() {
  local id f
  for id in cam0 cam1; do
    f=$A/camera-$id.options
    [[ $(stat -c %a "$f") == 600 ]] && grep -q "username: camera-$id," "$f" || return 1
    [[ $(broker "$A" env "camera-$id") == *"ZANTHIC_CONNECTION_OPTIONS_FILE=$f"* ]] || return 1
  done
}
check "camera-cam0.options and camera-cam1.options (mode 0600) hold their own logins, named by env" files_ok
check "env of a camera without a login fails with status 2" \
  eval 'broker "$A" env camera-cam5 >/dev/null 2>&1; [[ $? == 2 ]]'

pool="vision.FacePool1; {create: never, node: {type: queue}}"
# How many frames the pool's queue held (it is empty afterwards).
pool_drained() {
  ZANTHIC_CONNECTION_OPTIONS_FILE=$A/connection-options timeout 20 "$(pl_bin aq_drain)" "$pool" \
    >"$W/drain.log" 2>&1 || true
  grep -oE '[0-9]+ messages drained' "$W/drain.log" | grep -oE '^[0-9]+' || echo 0
}
# Waits up to 5 s for the broker's log (after line $1) to refuse user $2 on topic $3.
refusal_logged() {
  local _
  for _ in $(seq 1 25); do
    tail -n +"$(( $1 + 1 ))" "$broker_log" | grep "refused for user '$2'" | grep -qF "topic '$3'" && return 0
    sleep 0.2
  done
  return 1
}
pool_drained >/dev/null

# LOGIN TOPIC ALLOWED: a second of frames published as LOGIN; the pool's
# queue, fed from every camera's video topic, shows what got through.
while read -r login topic allowed; do
  [[ -z $login || $login == \#* ]] && continue
  # shellcheck disable=SC2034  # read by the eval of check
  mark=$(wc -l <"$broker_log")
  ZANTHIC_CONNECTION_OPTIONS_FILE=$A/$login.options timeout 20 "$(pl_bin flood_topic)" --undecodable \
    --address "$topic; {create: always, node: {type: topic}}" --rate 10 --seconds 1 \
    >"$W/publish-$login-$topic.log" 2>&1 || true
  got=$(pool_drained)
  if [[ $allowed == yes ]]; then
    check "$login publishes on $topic ($got frames reached the pool)" test "$got" -ge 1
  else
    check "$login cannot publish on $topic: refused, and no frame reaches the pool ($got)" \
      eval 'refusal_logged "$mark" "$login" "$topic" && (( got == 0 ))'
  fi
done <<'CASES'
# login       topic                     allowed
camera-cam0   vision.VideoTopic1        yes
camera-cam1   vision.VideoTopic1.cam1   yes
camera-cam0   vision.VideoTopic1.cam1   no
camera-cam1   vision.VideoTopic1        no
camera-cam1   vision.VideoTopic1.cam2   no
camera-cam1   vision.FaceTopic1.cam1    no
camera        vision.VideoTopic1.cam1   yes
CASES

login_status() {
  local status=0
  "$ZANTHIC_PYTHON" "$ZANTHIC_ROOT/scripts/lib/amqp_login_probe.py" --quiet --port "$E2E_BROKER_PORT" \
    --options-file "$1" >/dev/null 2>&1 || status=$?
  echo "$status"
}
broker "$A" start >"$W/again.log" 2>&1 || fail "a second start failed: $(cat "$W/again.log")"
check "a start without ZANTHIC_BROKER_CAMERAS keeps both logins" \
  eval '[[ $(login_status "$A/camera-cam0.options") == 0 && $(login_status "$A/camera-cam1.options") == 0 ]]'
cp "$A/camera-cam1.options" "$W/old-cam1.options"
broker "$A" remove-camera cam1 >"$W/remove.log" 2>&1 || fail "remove-camera failed: $(cat "$W/remove.log")"
check "remove-camera cam1 removes its options file and the node refuses its login" \
  eval '[[ ! -e $A/camera-cam1.options && $(login_status "$W/old-cam1.options") == 1 &&
          $(login_status "$A/camera-cam0.options") == 0 ]]'
check "no process is left" e2e_check_no_leftovers
e2e_finish
