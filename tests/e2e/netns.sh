#!/usr/bin/env bash
# Across hosts: the broker, each host and display_demo in a network
# namespace of its own, joined by a bridge, so that every connection goes
# over a real address and not over loopback. Needs root and iproute2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe x11_snapshot
[[ $(id -u) == 0 ]] || skip "needs root for network namespaces"
command -v ip >/dev/null || skip "needs iproute2"
W=$E2E_WORK
tag=$$
net=10.231.$(( tag % 200 + 20 ))
bridge=zbr$tag
declare -A ns_of=([broker]=zb$tag [facedetect]=zf$tag [camera]=zc$tag [display]=zd$tag)
declare -A ip_of=([broker]=$net.1 [facedetect]=$net.2 [camera]=$net.3 [display]=$net.4)

netns_teardown() {
  local role ns pid
  for role in "${!ns_of[@]}"; do
    ns=${ns_of[$role]}
    ip netns list | grep -qw "$ns" || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
    sleep 0.5
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  ip link del "$bridge" 2>/dev/null
  return 0
}
E2E_CLEANUPS+=(netns_teardown)

ip link add "$bridge" type bridge || skip "cannot make a bridge here"
ip link set "$bridge" up
for role in broker facedetect camera display; do
  ns=${ns_of[$role]}
  inside=v${role:0:1}$tag outside=p${role:0:1}$tag
  ip netns add "$ns"
  ip link add "$inside" type veth peer name "$outside"
  ip link set "$inside" netns "$ns"
  ip link set "$outside" master "$bridge" up
  ip -n "$ns" addr add "${ip_of[$role]}/24" dev "$inside"
  ip -n "$ns" link set "$inside" up
  ip -n "$ns" link set lo up
done
say "namespaces ${ns_of[*]} on bridge $bridge ($net.0/24)"

# A RabbitMQ node listening on the broker namespace's bridge address, set up
# as scripts/broker sets up its nodes, with a password of its own.
b=$W/nsbroker
mkdir -p "$b/home" "$b/log" "$b/mnesia"
chmod 700 "$b" "$b/home"
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32 || true)
(umask 077; printf '{username: zanthic, password: %s}\n' "$password" >"$b/connection-options")
echo '[rabbitmq_amqp1_0].' >"$b/enabled_plugins"
echo '[].' >"$b/advanced.config"
(umask 077; cat >"$b/rabbitmq.conf" <<CONF
listeners.tcp.default = ${ip_of[broker]}:5672
loopback_users = none
default_user = zanthic
default_pass = $password
amqp1_0.default_user = none
log.console = false
CONF
)
ip netns exec "${ns_of[broker]}" env HOME="$b/home" RABBITMQ_NODENAME="zanthic-netns-$tag@localhost" \
  RABBITMQ_MNESIA_BASE="$b/mnesia" RABBITMQ_LOG_BASE="$b/log" RABBITMQ_PID_FILE="$b/rabbitmq.pid" \
  RABBITMQ_ENABLED_PLUGINS_FILE="$b/enabled_plugins" RABBITMQ_CONFIG_FILE="$b/rabbitmq.conf" \
  RABBITMQ_ADVANCED_CONFIG_FILE="$b/advanced.config" RABBITMQ_CONF_ENV_FILE="$b/rabbitmq-env.conf" \
  setsid /usr/lib/rabbitmq/bin/rabbitmq-server >"$b/log/server.out" 2>&1 </dev/null &
say "waiting for the broker at ${ip_of[broker]}:5672"
amqp_answers() {
  ip netns exec "${ns_of[camera]}" "$ZANTHIC_PYTHON" - "${ip_of[broker]}" <<'PY'
import socket, sys
try:
    s = socket.create_connection((sys.argv[1], 5672), timeout=1)
    s.sendall(b"AMQP\x03\x01\x00\x00")
    sys.exit(0 if s.recv(8) == b"AMQP\x03\x01\x00\x00" else 1)
except OSError:
    sys.exit(1)
PY
}
for i in $(seq 1 120); do amqp_answers && break; sleep 0.5; done
amqp_answers || { tail -n 20 "$b/log/server.out"; fail "the broker did not come up"; e2e_finish; }
sleep 1

export ZANTHIC_BROKER=${ip_of[broker]}:5672
export ZANTHIC_CONNECTION_OPTIONS_FILE=$b/connection-options
e2e_use_display
pl_spawn probe "$W/probe.log" ip netns exec "${ns_of[display]}" "$(pl_bin pipeline_probe)"
pl_wait_line probe 'faces: subscribed' 30
pl_start_pipeline "$W" 30 ip netns exec "${ns_of[facedetect]}" "$(pl_bin facedetect_host)" \
  -- ip netns exec "${ns_of[camera]}" "$(pl_bin camera_host)" --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop \
  -- ip netns exec "${ns_of[display]}" "$(pl_bin display_demo)"
check "START reaches face detection first" awk -v a="$(pl_line_time facedetect 'received START')" \
  -v b="$(pl_line_time camera 'received START')" 'BEGIN { exit !(a <= b) }'
pl_spawn shown "$W/display_probe.log" "$(pl_bin display_probe)" --window-name Display --interval 1
sleep 12
"$(pl_bin x11_snapshot)" --window-name Display --out "$W/display.png" >/dev/null || fail "no screenshot of the Display window"

for role in facedetect camera display; do
  peers=$(ip netns exec "${ns_of[$role]}" ss -tnH state established "( dport = :5672 )" | awk '{ print $4 }' | sort -u | tr '\n' ' ')
  check "$role talks to the broker over ${ip_of[broker]} from ${ip_of[$role]} ($peers)" \
    eval "[[ '$peers' == *'${ip_of[broker]}:5672'* ]]"
done
with_faces=$(e2e_count_lists "$W/probe.log" 1)
shown=$(e2e_shown "$W/display_probe.log")
say "$(e2e_count_images "$W/probe.log") frames, $with_faces region lists with faces, $shown frames shown"
e2e_check_faces_shown "$with_faces" "$shown" "$W/display.png"

e2e_quit
netns_teardown
check "no process is left" e2e_check_no_leftovers
e2e_finish
