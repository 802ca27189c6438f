#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval, bash -c and awk texts expand later, on purpose
# scripts/broker with every port pinned: the AMQP port, the port mapper's
# (ERL_EPMD_PORT), the node's distribution port (ZANTHIC_BROKER_DIST_PORT)
# and the CLI tools' range (ZANTHIC_BROKER_CTL_PORTS). The node and its port
# mapper listen on those ports only, a tool that runs listens inside the
# range, a taken distribution port and malformed settings are refused with a
# line that names them, and a stop then a start on the same ports answers
# again within 15 s. Uses a node of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
W=$E2E_WORK
export ZANTHIC_BROKER_DIR=$W/broker
broker() { "$ZANTHIC_ROOT/scripts/broker" "$@"; }

amqp=$(free_port) epmd=$(free_port) dist=$(free_port) ctl=$(free_port)
export ZANTHIC_BROKER_PORT=$amqp ERL_EPMD_PORT=$epmd ZANTHIC_BROKER_DIST_PORT=$dist
export ZANTHIC_BROKER_CTL_PORTS=$ctl-$ctl

# Settings that do not parse end the script at once with status 2.
bad_setting() {  # VARIABLE VALUE TEXT
  local out status=0
  out=$(env "$1=$2" ZANTHIC_BROKER_DIR="$W/bad" "$ZANTHIC_ROOT/scripts/broker" start 2>&1) || status=$?
  check "$1='$2' is refused with status 2 and says so" \
    bash -c '[[ $1 == 2 && $2 == *"$3"* ]]' _ "$status" "$out" "$4"
}
while IFS='|' read -r name value text; do
  bad_setting "$name" "$value" "$name" "$text"
done <<'CASES'
ZANTHIC_BROKER_DIST_PORT|70000|must be a port number
ZANTHIC_BROKER_DIST_PORT|25672x|must be a port number
ZANTHIC_BROKER_CTL_PORTS|35672|must be MIN-MAX
ZANTHIC_BROKER_CTL_PORTS|35680-35672|names no port
ZANTHIC_BROKER_CTL_PORTS|0-10|must be a port number
CASES

# A distribution port somebody else holds is named before anything starts.
"$ZANTHIC_PYTHON" -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(); time.sleep(30)' "$dist" &
holder=$!
E2E_CLEANUPS+=("kill $holder 2>/dev/null")
sleep 0.5
status=0
out=$(ZANTHIC_BROKER_DIR=$W/taken "$ZANTHIC_ROOT/scripts/broker" start 2>&1) || status=$?
check "a taken distribution port fails the start, naming it" \
  bash -c '[[ $1 != 0 && $2 == *"distribution port $3 (ZANTHIC_BROKER_DIST_PORT) on 127.0.0.1 is in use"* ]]' \
  _ "$status" "$out" "$dist"
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true

E2E_CLEANUPS+=("broker stop >/dev/null 2>&1")
broker start >"$W/start.log" 2>&1 || { cat "$W/start.log"; fail "the node did not start"; e2e_finish; }
say "$(grep 'starting' "$W/start.log")"

# Listening TCP ports of the given processes, one a line.
listening_ports() {
  local pids=" $* "
  ss -Hltnp | while read -r _ _ _ local _ users; do
    # shellcheck disable=SC2013  # one pid a word
    for pid in $(grep -o 'pid=[0-9]*' <<<"$users" | cut -d= -f2); do
      if [[ $pids == *" $pid "* ]]; then echo "${local##*:}"; break; fi
    done
  done | sort -un
}
node=$(cat "$W/broker/rabbitmq.pid")
# The port mapper this node's start ran (other nodes' may run beside it).
epmd_pids=$(for p in $(pgrep -x epmd || true); do
  if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "ZANTHIC_BROKER_EPMD=$epmd"; then echo "$p"; fi
done | tr '\n' ' ')
# shellcheck disable=SC2086  # one argument a pid
ports=$(listening_ports "$node" $epmd_pids | tr '\n' ' ')
say "the node and its port mapper listen on: $ports"
expected=$(printf '%s\n' "$amqp" "$dist" "$epmd" | sort -un | tr '\n' ' ')
check "the node and its port mapper listen on the AMQP, distribution and port mapper ports only" \
  test "$ports" = "$expected"

# A tool (rabbitmqctl, behind 'queues') listens inside the range while it runs.
# The ports that this test's Erlang processes other than the node listen on
# (other tests' tools may run beside it).
tool_ports() {
  local pid
  for pid in $(pgrep -x beam.smp || true); do
    [[ $pid == "$node" ]] && continue
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "ZANTHIC_E2E_MARK=$E2E_WORK"; then
      listening_ports "$pid"
    fi
  done | tr '\n' ' '
}
broker queues >"$W/queues.log" 2>&1 &
tool=$!
seen=
while kill -0 "$tool" 2>/dev/null; do
  seen+=" $(tool_ports)"
  sleep 0.05
done
wait "$tool" || fail "broker queues failed: $(cat "$W/queues.log")"
seen=$(tr ' ' '\n' <<<"$seen" | sed '/^$/d' | sort -un | tr '\n' ' ')
say "ports the tool was seen listening on: ${seen:-none (it was quick)}"
check "the tool listened on no port outside its range" bash -c '[[ -z $1 || $1 == "$2 " ]]' _ "$seen" "$ctl"
# With the range's one port held by another program, the tool cannot run.
"$ZANTHIC_PYTHON" -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(); time.sleep(60)' "$ctl" &
holder=$!
E2E_CLEANUPS+=("kill $holder 2>/dev/null")
sleep 0.5
check "the tool fails while its only port is taken" bash -c '! "$@" >/dev/null 2>&1' _ "$ZANTHIC_ROOT/scripts/broker" queues
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true
check "and runs again once the port is free" bash -c '"$@" >/dev/null 2>&1' _ "$ZANTHIC_ROOT/scripts/broker" queues

# Stop, then start on the same pinned ports at once: the connections the stop
# closed leave the node's ports in TIME-WAIT, which must not count as in use.
broker stop >"$W/stop.log" 2>&1 || fail "the stop failed: $(cat "$W/stop.log")"
stopped=$(now)
waiting=$(ss -Htan state time-wait "( sport = :$amqp or sport = :$dist )" 2>/dev/null | wc -l)
say "after the stop, $waiting connections of the node's ports are in TIME-WAIT"
restarted=0
broker start >"$W/restart.log" 2>&1 || { restarted=$?; cat "$W/restart.log"; }
took=$(awk -v a="$stopped" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
check "started again on every pinned port, answering logins $took s after the stop (at most 15 s)" \
  awk -v r="$restarted" -v t="$took" 'BEGIN { exit !(r == 0 && t <= 15) }'
e2e_finish
