#!/usr/bin/env bash
# What scripts/broker leaves open: its node, its port mapper (epmd) and the
# CLI runs listen on loopback only; the epmd it started goes with the last
# node registered there, and one it did not start stays. Each role's user
# (camera, detection, display) does its own job and cannot read or write the
# other roles' queues and topics; no user is an administrator. Uses nodes of
# its own on a port mapper port of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs aq_drain flood_topic pipeline_probe
command -v ss >/dev/null || skip "needs ss (iproute2)"
W=$E2E_WORK
ulimit -c 0  # the tools abort when the broker refuses them; no core files
unset ZANTHIC_BROKER_EPMD
ERL_EPMD_PORT=$(free_port)
export ERL_EPMD_PORT
broker() { ZANTHIC_BROKER_DIR=$1 "$ZANTHIC_ROOT/scripts/broker" "${@:2}"; }
# Whatever the checks found, no port mapper of this test outlives it.
end_marked_epmds() {
  local pid
  for pid in $(e2e_marked_pids); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == epmd ]] && kill "$pid" 2>/dev/null
  done
  return 0
}
E2E_CLEANUPS+=(end_marked_epmds)

# "ADDRESS:PORT NAME PID" of each TCP listener of a process of this test
# (nodes, epmd, CLI runs: all carry the test's mark) or on the epmd port.
listeners() {
  local line pid
  ss -Hltnp 2>/dev/null | while read -r line; do
    [[ $line =~ \(\(\"([^\"]+)\",pid=([0-9]+), ]] || continue
    pid=${BASH_REMATCH[2]}
    set -- $line
    if [[ $4 == *:"$ERL_EPMD_PORT" ]] \
      || tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "ZANTHIC_E2E_MARK=$E2E_WORK"; then
      echo "$4 ${BASH_REMATCH[1]} $pid"
    fi
  done
}
beyond_loopback() { grep -vE '^(127\.[0-9.]+|\[::1\]|\[::ffff:127\.[0-9.]+\]):' "$@" || true; }
# sample_listeners FILE command...: the listeners (as above) seen while the
# command runs. A CLI run listens for a fraction of a second, too short for
# ss in a loop: this reads the kernel's socket tables every few milliseconds.
sample_listeners() {
  local out=$1; shift
  "$ZANTHIC_PYTHON" - "$E2E_WORK" "$ERL_EPMD_PORT" "$out" "$@" <<'PY'
import ipaddress, os, struct, subprocess, sys, time
mark, epmd_port, out, command = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

def listening():
    for name, family in (("tcp", 4), ("tcp6", 6)):
        with open(f"/proc/net/{name}") as table:
            next(table)
            for row in table:
                f = row.split()
                if f[3] != "0A":
                    continue
                host, port = f[1].split(":")
                raw = bytes.fromhex(host)
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                addr = ipaddress.ip_address(words)
                if family == 6:
                    shown = f"[::ffff:{addr.ipv4_mapped}]" if addr.ipv4_mapped else f"[{addr}]"
                else:
                    shown = str(addr)
                yield f[9], f"{shown}:{int(port, 16)}", int(port, 16)

def owner(inode):
    target = f"socket:[{inode}]"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            comm = open(f"/proc/{pid}/comm").read().strip()
            if comm not in ("beam.smp", "epmd"):
                continue
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == target for fd in os.listdir(f"/proc/{pid}/fd")):
                ours = f"ZANTHIC_E2E_MARK={mark}".encode() in open(f"/proc/{pid}/environ", "rb").read().split(b"\0")
                return comm, pid, ours
        except OSError:
            continue
    return None

seen, found = set(), set()
run = subprocess.Popen(command, stdout=open(out + ".cmd", "w"), stderr=subprocess.STDOUT)
while True:
    done = run.poll() is not None
    for inode, addr, port in list(listening()):
        if inode in seen:
            continue
        seen.add(inode)
        who = owner(inode)
        if who and (who[2] or port == epmd_port):
            found.add(f"{addr} {who[0]} {who[1]}")
    if done:
        break
    time.sleep(0.002)
with open(out, "w") as f:
    f.writelines(line + "\n" for line in sorted(found))
sys.exit(run.returncode)
PY
}

say "node A on a port mapper port of its own ($ERL_EPMD_PORT)"
e2e_private_broker
A=$E2E_BROKER_DIR
# shellcheck disable=SC2034  # read by the eval of check
node_a_pid=$(cat "$A/rabbitmq.pid")
listeners | sort -u >"$W/started.txt"
sed "s/^/[$E2E_NAME]   after start: /" "$W/started.txt"
check "the node's AMQP port and its epmd listen (the listener list works)" \
  eval 'grep -q "^127.0.0.1:$E2E_BROKER_PORT beam.smp $node_a_pid\$" "$W/started.txt" &&
        grep -q ":$ERL_EPMD_PORT epmd " "$W/started.txt"'
check "after start nothing of the node or its epmd listens beyond loopback" \
  eval '[[ -z $(beyond_loopback "$W/started.txt") ]]'

# A start on the running node and a queue listing: three CLI runs.
cli_status=0
sample_listeners "$W/cli.txt" bash -c 'd=$1; export ZANTHIC_BROKER_DIR=$d; "$2" start && "$2" queues' \
  - "$A" "$ZANTHIC_ROOT/scripts/broker" || cli_status=$?
check "start on a running node and queues succeed" test "$cli_status" -eq 0
sed "s/^/[$E2E_NAME]   during CLI runs: /" "$W/cli.txt"
check "a CLI run's distribution port was seen" \
  eval 'awk -v n="$node_a_pid" "\$2 == \"beam.smp\" && \$3 != n" "$W/cli.txt" | grep -q .'
check "no CLI run listens beyond loopback" eval '[[ -z $(beyond_loopback "$W/cli.txt") ]]'

# --- the role users ----------------------------------------------------------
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
pl_spawn watch "$W/watch.log" "$(pl_bin pipeline_probe)"
pl_wait_line watch 'faces: subscribed' 20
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
  pl_spawn "sub-$role" "$W/sub-$role.log" env ZANTHIC_CONNECTION_OPTIONS_FILE="${options_of[$role]}" \
    "$(pl_bin pipeline_probe)" --video-address "$(topic "$t1")" --faces-address "$(topic "$t2")"
  pl_wait_line "sub-$role" 'faces: subscribed' 20 || true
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

# --- the port mapper: shared, then stopped by the last node -------------------
B=$W/broker-b
E2E_CLEANUPS+=("pl_broker_stop '$B' >/dev/null 2>&1")
say "node B from another folder on the same port mapper"
ZANTHIC_BROKER_PORT=$(free_port) broker "$B" start >"$W/start-b.cmd"
broker "$A" stop >"$W/stop-a.txt"
sed "s/^/[$E2E_NAME]   /" "$W/stop-a.txt"
listeners | sort -u >"$W/after-stop-a.txt"
check "after A stops, the epmd stays for B, on loopback only" \
  eval 'grep -q "^127.0.0.1:$ERL_EPMD_PORT epmd " "$W/after-stop-a.txt" && [[ -z $(beyond_loopback "$W/after-stop-a.txt") ]]'
check "node B still answers" eval 'broker "$B" queues >/dev/null'
broker "$B" stop >"$W/stop-b.txt"
sed "s/^/[$E2E_NAME]   /" "$W/stop-b.txt"
listeners | sort -u >"$W/after-stop-b.txt"
sed "s/^/[$E2E_NAME]   after the last stop: /" "$W/after-stop-b.txt"
check "after the last node stops, nothing of them listens and the epmd the script started is gone" \
  eval '[[ ! -s $W/after-stop-b.txt ]] && ! epmd -port "$ERL_EPMD_PORT" -names >/dev/null 2>&1'

# --- an epmd that the script did not start stays ----------------------------
ERL_EPMD_PORT=$(free_port)
ERL_EPMD_ADDRESS=127.0.0.1 epmd -daemon
E2E_CLEANUPS+=("epmd -port $ERL_EPMD_PORT -kill >/dev/null 2>&1")
for _ in $(seq 1 50); do epmd -port "$ERL_EPMD_PORT" -names >/dev/null 2>&1 && break; sleep 0.1; done
say "node B again, on an epmd of the test's own (port $ERL_EPMD_PORT)"
ZANTHIC_BROKER_PORT=$(free_port) broker "$B" start >/dev/null
broker "$B" stop >/dev/null
check "an epmd that the script did not start outlives the node" epmd -port "$ERL_EPMD_PORT" -names
epmd -port "$ERL_EPMD_PORT" -kill >/dev/null 2>&1 || true

no_password_shown() {
  local f password
  for f in "${options_of[@]}" "$A/connection-options"; do
    password=$(password_of "$f")
    [[ -n $password ]] || return 1
    ! grep -rqF "$password" "$W"/*.cmd "$W"/*.txt "$A/log" "$B/log" || return 1
  done
}
check "no password in what the script printed or the nodes logged" no_password_shown
check "no process is left" e2e_check_no_leftovers
e2e_finish
