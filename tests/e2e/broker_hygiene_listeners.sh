#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval, bash -c and awk texts expand later, on purpose
# What scripts/broker leaves open: its node, its port mapper (epmd) and the
# CLI runs listen on loopback only; the epmd it started goes with the last
# node registered there, and one it did not start stays. Uses nodes of its
# own on a port mapper port of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
command -v ss >/dev/null || skip "needs ss (iproute2)"
W=$E2E_WORK
source "$(dirname "$0")/broker_hygiene_lib.sh"

# "ADDRESS:PORT NAME PID" of each TCP listener of a process of this test
# (nodes, epmd, CLI runs: all carry the test's mark) or on the epmd port.
listeners() {
  local line pid
  ss -Hltnp 2>/dev/null | while read -r line; do
    [[ $line =~ \(\(\"([^\"]+)\",pid=([0-9]+), ]] || continue
    pid=${BASH_REMATCH[2]}
    # shellcheck disable=SC2086  # split into its fields
    set -- $line
    if [[ $4 == *:"$ERL_EPMD_PORT" ]] \
      || tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "ZANTHIC_E2E_MARK=$E2E_WORK"; then
      echo "$4 ${BASH_REMATCH[1]} $pid"
    fi
  done
}
beyond_loopback() { grep -vE '^(127\.[0-9.]+|\[::1\]|\[::ffff:127\.[0-9.]+\]):' "$@" || true; }
# sample_listeners FILE command...: the listeners (as above) seen while the
# command runs (see sample_listeners.py).
sample_listeners() {
  local out=$1; shift
  "$ZANTHIC_PYTHON" "$(dirname "$0")/sample_listeners.py" "$E2E_WORK" "$ERL_EPMD_PORT" "$out" "$@"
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

# A start on the running node and a queue listing: three CLI runs. A CLI run
# listens for a fraction of a second, which a busy machine's sampling can
# miss: up to three rounds, until one was seen.
cli_status=0
cli_seen() { awk -v n="$node_a_pid" '$2 == "beam.smp" && $3 != n' "$W/cli.txt" | grep -q .; }
: >"$W/cli.txt"
for round in 1 2 3; do
  sample_listeners "$W/cli-$round.txt" bash -c 'd=$1; export ZANTHIC_BROKER_DIR=$d; "$2" start && "$2" queues' \
    - "$A" "$ZANTHIC_ROOT/scripts/broker" || cli_status=$?
  sort -u "$W/cli.txt" "$W/cli-$round.txt" -o "$W/cli.txt"
  if cli_seen || (( cli_status != 0 )); then break; fi
done
check "start on a running node and queues succeed" test "$cli_status" -eq 0
sed "s/^/[$E2E_NAME]   during CLI runs: /" "$W/cli.txt"
check "a CLI run's distribution port was seen" cli_seen
check "no CLI run listens beyond loopback" eval '[[ -z $(beyond_loopback "$W/cli.txt") ]]'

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
  for f in "$A/connection-options" "$B/connection-options"; do
    password=$(sed -n 's/.*password: *\([^,}]*\).*/\1/p' "$f")
    [[ -n $password ]] || return 1
    ! grep -rqF "$password" "$W"/*.cmd "$W"/*.txt "$A/log" "$B/log" || return 1
  done
}
check "no password in what the script printed or the nodes logged" no_password_shown
check "no process is left" e2e_check_no_leftovers
e2e_finish
