#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval, bash -c and awk texts expand later, on purpose
# The users scripts/broker gives its node: each role's user (camera,
# detection, display) does its own job and cannot read or write the other
# roles' queues and topics; no user is an administrator; the login probe
# that start waits for tells a refused login from a missing broker. Uses a
# node of its own on a port mapper port of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs aq_drain flood_topic pipeline_probe
W=$E2E_WORK
ulimit -c 0  # the tools abort when the broker refuses them; no core files
source "$(dirname "$0")/broker_hygiene_lib.sh"

say "node A on a port mapper port of its own ($ERL_EPMD_PORT)"
e2e_private_broker
A=$E2E_BROKER_DIR

declare -A options_of
role_file() {
  local out
  out=$(broker "$A" env "$1" 2>/dev/null) || return 1
  (eval "$out"; echo "$ZANTHIC_CONNECTION_OPTIONS_FILE")
}
for role in camera detection display; do
  options_of[$role]=$(role_file "$role") || options_of[$role]=$W/no-$role.options
done
password_of() { sed -n 's/.*password: *\([^,}]*\).*/\1/p' "$1"; }
role_files_ok() {
  local role f
  for role in camera detection display; do
    f=${options_of[$role]}
    [[ $f == "$A/$role.options" && $(stat -c %a "$f") == 600 ]] || return 1
    grep -q "username: $role," "$f" || return 1
  done
}
check "env ROLE names each role's own options file, mode 0600, with its own user" role_files_ok
check "every user has a password of its own" eval '
  [[ $(for f in "${options_of[@]}" "$A/connection-options"; do password_of "$f"; done | sort -u | wc -l) == 4 ]]'
check "env without a role still names connection-options" \
  eval '[[ $(broker "$A" env) == *"ZANTHIC_CONNECTION_OPTIONS_FILE=$A/connection-options"* ]]'
check "env with an unknown role fails with status 2" eval 'broker "$A" env admin 2>/dev/null; [[ $? == 2 ]]'

# rabbitmqctl on node A, set up as the script does.
ctl_a() {
  local node _p epmd
  read -r node _p epmd <"$A/node"
  HOME=$A/home ERL_EPMD_PORT=${epmd:-$ERL_EPMD_PORT} RABBITMQ_CTL_DIST_PORT_MIN=0 RABBITMQ_CTL_DIST_PORT_MAX=0 \
    RABBITMQ_CTL_ERL_ARGS="-start_epmd false -kernel inet_dist_use_interface {127,0,0,1}" \
    /usr/lib/rabbitmq/bin/rabbitmqctl -q -n "$node" "$@"
}
ctl_a list_users --no-table-headers >"$W/users.txt" || true
sed "s/^/[$E2E_NAME]   user: /" "$W/users.txt"
check "the users are zanthic, camera, detection and display, none with a tag" \
  eval '[[ $(awk "\$2 == \"[]\" { print \$1 }" "$W/users.txt" | sort | tr "\n" " ") == "camera detection display zanthic " &&
          $(wc -l <"$W/users.txt") == 4 ]]'

# The login probe that start waits for: accepted, refused, no broker, bad
# options file, each with its own exit status; what it prints is kept and
# searched for passwords at the end.
sed 's/password: *[^,}]*/password: not-the-password/' "$A/connection-options" >"$W/wrong-password.options"
sed 's/username: *[^,}]*/username: nobody/' "$A/connection-options" >"$W/unknown-user.options"
closed_port=$(free_port)
while read -r what port file expected; do
  [[ -z $what ]] && continue
  status=0
  "$ZANTHIC_PYTHON" "$ZANTHIC_ROOT/scripts/lib/amqp_login_probe.py" --port "$port" --options-file "$file" \
    >"$W/login-$what.txt" 2>&1 || status=$?
  check "login probe, $what: exit status $expected ($(head -n 1 "$W/login-$what.txt"))" test "$status" -eq "$expected"
done <<CASES
right-login          $E2E_BROKER_PORT  $A/connection-options        0
role-login           $E2E_BROKER_PORT  ${options_of[camera]}        0
wrong-password       $E2E_BROKER_PORT  $W/wrong-password.options    1
unknown-user         $E2E_BROKER_PORT  $W/unknown-user.options      1
nothing-listening    $closed_port      $A/connection-options        3
no-options-file      $E2E_BROKER_PORT  $W/absent.options            2
CASES

read -r node_a _ <"$A/node"
broker_log=$A/log/$node_a.log
topic() { echo "vision.$1; {create: always, node: {type: topic}}"; }
queue() { echo "vision.$1; {create: always, node: {type: queue}}"; }
# as ROLE|zanthic LOG command...: a tool as that user, its output in LOG.
as() {
  local file=$A/connection-options
  [[ $1 == zanthic ]] || file=${options_of[$1]}
  local log=$2; shift 2
  ZANTHIC_CONNECTION_OPTIONS_FILE=$file timeout 20 "$@" >"$log" 2>&1
}
put_bodies() { as zanthic "$W/put.log" "$(pl_bin flood_topic)" --address "$(queue "$1")" --rate 5 --seconds 1; }
# How many bodies the queue held (it is empty afterwards).
drained() {
  as zanthic "$W/drain.log" "$(pl_bin aq_drain)" "$(queue "$1")"
  grep -oE '[0-9]+ messages drained' "$W/drain.log" | grep -oE '^[0-9]+' || echo 0
}
bodies_seen() { awk -v k="$1" '$2 == k && $4 == "undecodable"' "$(pl_log watch)" | wc -l; }
# Waits up to 5 s for the broker's log (after line $1) to refuse user $2 on /$3/.
refusal_logged() {
  local _
  for _ in $(seq 1 25); do
    tail -n +"$(( $1 + 1 ))" "$broker_log" | grep -E "refused for user '$2'" | grep -qE -- "$3" && return 0
    sleep 0.2
  done
  return 1
}

# A subscriber with every right watches both topics all along.
pl_spawn --notify watch "$W/watch.log" "$(pl_bin pipeline_probe)"
pl_wait_ready watch 20
for q in CamCmdQueue1 FaceCmdQueue1; do drained "$q" >/dev/null; done

# ROLE ACTION NODE: what each role must not do (read a queue, send to a
# queue, publish on a topic, subscribe to a topic), and the resource the
# broker's refusal names.
while read -r role action target refused; do
  [[ -z $role || $role == \#* ]] && continue
  what="$role cannot $action vision.$target"
  mark=$(wc -l <"$broker_log")
  log=$W/denied-$role-$action-$target.log
  # shellcheck disable=SC2034  # left is read by the eval of check
  case $action in
    read)
      put_bodies "$target"
      as "$role" "$log" "$(pl_bin aq_drain)" "$(queue "$target")" || true
      left=$(drained "$target")
      check "$what: refused, and the bodies stay in the queue" eval 'refusal_logged "$mark" "$role" "$refused" && (( left >= 1 ))' ;;
    send)
      as "$role" "$log" "$(pl_bin flood_topic)" --address "$(queue "$target")" --rate 5 --seconds 1 || true
      left=$(drained "$target")
      check "$what: refused, and nothing reaches the queue" eval 'refusal_logged "$mark" "$role" "$refused" && (( left == 0 ))' ;;
    publish)
      kind=video; [[ $target == FaceTopic1 ]] && kind=faces
      before=$(bodies_seen "$kind")
      as "$role" "$log" "$(pl_bin flood_topic)" --undecodable --address "$(topic "$target")" --rate 10 --seconds 1 || true
      sleep 0.5
      check "$what: refused, and no subscriber gets a body" \
        eval 'refusal_logged "$mark" "$role" "$refused" && (( $(bodies_seen "$kind") == before ))' ;;
    subscribe)
      as "$role" "$log" "$(pl_bin pipeline_probe)" --seconds 2 \
        --video-address "$(topic "$target")" --faces-address "$(topic "$target")" || true
      check "$what: refused" refusal_logged "$mark" "$role" "$refused" ;;
  esac
done <<'CASES'
# role     action     node                 refused resource (broker log)
camera     read       FaceCmdQueue1        queue 'vision.FaceCmdQueue1'
camera     send       FaceCmdQueue1        queue 'vision.FaceCmdQueue1'
camera     send       CamCmdQueue1         exchange 'amq.default'
camera     subscribe  FaceTopic1           queue 'amq.gen-
camera     subscribe  VideoTopic1          queue 'amq.gen-
camera     publish    FaceTopic1           topic 'vision.FaceTopic1'
detection  read       CamCmdQueue1         queue 'vision.CamCmdQueue1'
detection  send       CamCmdQueue1         queue 'vision.CamCmdQueue1'
detection  send       FaceCmdQueue1        exchange 'amq.default'
detection  publish    VideoTopic1          topic 'vision.VideoTopic1'
detection  subscribe  FaceTopic1           topic 'vision.FaceTopic1'
display    read       CamCmdQueue1         queue 'vision.CamCmdQueue1'
display    read       FaceCmdQueue1        queue 'vision.FaceCmdQueue1'
display    publish    VideoTopic1          exchange 'amq.topic'
display    publish    FaceTopic1           exchange 'amq.topic'
display    read       OtherQueue           queue 'vision.OtherQueue'
CASES

# What each role does in the pipeline (the demo test runs the whole of it).
mark=$(wc -l <"$broker_log")
put_bodies CamCmdQueue1
as camera "$W/camera-read.log" "$(pl_bin aq_drain)" "$(queue CamCmdQueue1)" || true
check "camera reads vision.CamCmdQueue1" grep -qE '^\.*[1-9][0-9]* messages drained' "$W/camera-read.log"
put_bodies FaceCmdQueue1
as detection "$W/detection-read.log" "$(pl_bin aq_drain)" "$(queue FaceCmdQueue1)" || true
check "detection reads vision.FaceCmdQueue1" grep -qE '^\.*[1-9][0-9]* messages drained' "$W/detection-read.log"
for q in CamCmdQueue1 FaceCmdQueue1; do
  drained "$q" >/dev/null
  as display "$W/display-send-$q.log" "$(pl_bin flood_topic)" --address "$(queue "$q")" --rate 5 --seconds 1 || true
  check "display sends to vision.$q" test "$(drained "$q")" -ge 1
done
for pair in camera:VideoTopic1 detection:FaceTopic1; do
  role=${pair%:*} t=${pair#*:} kind=video; [[ $t == FaceTopic1 ]] && kind=faces
  before=$(bodies_seen "$kind")
  as "$role" "$W/$role-publish.log" "$(pl_bin flood_topic)" --undecodable --address "$(topic "$t")" --rate 10 --seconds 1 || true
  sleep 0.5
  check "$role publishes on vision.$t" test "$(bodies_seen "$kind")" -gt "$before"
done
for pair in detection:VideoTopic1:VideoTopic1 display:VideoTopic1:FaceTopic1; do
  IFS=: read -r role t1 t2 <<<"$pair"
  pl_spawn --notify "sub-$role" "$W/sub-$role.log" env ZANTHIC_CONNECTION_OPTIONS_FILE="${options_of[$role]}" \
    "$(pl_bin pipeline_probe)" --video-address "$(topic "$t1")" --faces-address "$(topic "$t2")"
  pl_wait_ready "sub-$role" 20 || true
  for t in $t1 $t2; do
    as zanthic "$W/feed.log" "$(pl_bin flood_topic)" --undecodable --address "$(topic "$t")" --rate 10 --seconds 1
  done
  sleep 0.5
  pl_stop "sub-$role" 5 || true
  topics=vision.$t1; [[ $t2 == "$t1" ]] || topics+=" and vision.$t2"
  check "$role subscribes to $topics and gets the bodies sent there" \
    eval '[[ $(awk "\$2 == \"video\" && \$4 == \"undecodable\"" "$W/sub-$role.log" | wc -l) -ge 1 &&
            $(awk "\$2 == \"faces\" && \$4 == \"undecodable\"" "$W/sub-$role.log" | wc -l) -ge 1 ]]'
done
check "no refusal while the roles did their own jobs" \
  eval '! tail -n +"$(( mark + 1 ))" "$broker_log" | grep -qE "refused for user"'
pl_stop watch 5 || true


no_password_shown() {
  local f password
  for f in "${options_of[@]}" "$A/connection-options"; do
    password=$(password_of "$f")
    [[ -n $password ]] || return 1
    ! grep -rqF "$password" "$W"/*.txt "$W"/*.log "$A/log" || return 1
  done
}
check "no password in what the tools printed or the node logged" no_password_shown
check "no process is left" e2e_check_no_leftovers
e2e_finish
