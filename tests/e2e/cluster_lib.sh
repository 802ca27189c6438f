# shellcheck shell=bash
# Shared by the cluster tests, sourced after lib.sh (as root): a three-node
# cluster of the test's own (scripts/broker with ZANTHIC_BROKER_NODES=3),
# each node in a network namespace of its own (node1, node2, node3) on one
# bridge, beside a namespace for each program named to cluster_setup;
# the list of the nodes in ZANTHIC_BROKER. The nodes are stopped and the
# namespaces removed at the end of the test.
source "$(dirname "${BASH_SOURCE[0]}")/netns_lib.sh"
# Every node listens on the AMQP port of its own address.
port=5672
node_ip() { netns_ip "node$1"; }
node_pid() { cat "$E2E_WORK/cluster/node$1/rabbitmq.pid"; }
cluster() {
  ZANTHIC_BROKER_DIR=$E2E_WORK/cluster ZANTHIC_BROKER_PORT=$port ZANTHIC_BROKER_NODES=3 \
    ZANTHIC_BROKER_ADDRESS="$(node_ip 1),$(node_ip 2),$(node_ip 3)" \
    ZANTHIC_BROKER_NODE_PREFIX="ip netns exec $(netns_name 'node%i')" ZANTHIC_BROKER_CAMERAS=cam1 \
    ERL_EPMD_PORT=4369 "$ZANTHIC_ROOT/scripts/broker" "$@"
}

# cluster_setup ROLE...: the namespaces of the nodes and of the programs
# ROLE..., and the cluster started in them.
cluster_setup() {
  netns_setup 232 node1 node2 node3 "$@"
  E2E_CLEANUPS+=("cluster stop >/dev/null 2>&1")
  say "starting the cluster on $(node_ip 1), $(node_ip 2) and $(node_ip 3)"
  cluster start >"$E2E_WORK/cluster.log" 2>&1 || { tail -n 20 "$E2E_WORK/cluster.log"; fail "the cluster did not start"; e2e_finish; }
  eval "$(cluster env)"
  check "env lists the three nodes" test "$ZANTHIC_BROKER" == "$(node_ip 1):$port,$(node_ip 2):$port,$(node_ip 3):$port"
  local i
  for i in 1 2 3; do
    check "node$i runs in its own namespace" test "$(ip netns identify "$(node_pid "$i")")" == "$(netns_name "node$i")"
  done
  # The programs only attach on a cluster: a camera's own command queues
  # must be there before its hosts start.
  local queues
  queues=$(cluster queues)
  check "cam1's camera command queue is on the cluster" grep -q '^vision.CamCmdQueue1.cam1 ' <<<"$queues"
  check "cam1's detector command queue is on the cluster" grep -q '^vision.FaceCmdQueue1.cam1 ' <<<"$queues"
}

# connected_to NAME I: the program NAME (pl_spawn's name, run in the
# namespace of the same name) has an established connection to node I, as
# seen from inside its namespace.
connected_to() {
  ip netns exec "$(netns_name "$1")" ss -tnpH state established "( dst $(node_ip "$2"):$port )" 2>/dev/null \
    | grep -q "pid=$(pl_pid "$1"),"
}

# cluster_pipeline_on_node2 [DISPLAY ARGS...]: the probe on node3, and the
# pipeline (roles facedetect, camera, display) with node2 first in its list,
# so that the camera and the detector start there (checked); the display
# watches from node1. The cluster's options carry a heartbeat, so that the
# programs find a dead or silent node within about 3 s.
cluster_pipeline_on_node2() {
  check "the cluster's options carry a heartbeat" grep -q 'heartbeat: 2' "$ZANTHIC_CONNECTION_OPTIONS_FILE"
  ZANTHIC_BROKER="$(node_ip 2):$port,$(node_ip 3):$port,$(node_ip 1):$port"
  export ZANTHIC_BROKER
  pl_spawn --notify probe "$E2E_WORK/probe.log" ip netns exec "$(netns_name probe)" "$(pl_bin pipeline_probe)" --broker "$(node_ip 3):$port"
  pl_wait_ready probe 30
  pl_start_pipeline "$E2E_WORK" 30 ip netns exec "$(netns_name facedetect)" "$(pl_bin facedetect_host)" --status-interval 1 \
    -- ip netns exec "$(netns_name camera)" "$(pl_bin camera_host)" --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop --status-interval 1 \
    -- ip netns exec "$(netns_name display)" "$(pl_bin display_demo)" --status-interval 1 --broker "$(node_ip 1):$port" "$@"
  sleep 3
  local on2=1 name
  for name in camera facedetect; do connected_to "$name" 2 || on2=0; done
  check "camera_host and facedetect_host are on node2" test "$on2" == 1
}

# cluster_kill I: kill -9 of node I's process, inside its namespace.
cluster_kill() {
  ip netns exec "$(netns_name "node$1")" kill -9 "$(node_pid "$1")"
}

# Ends the test: q to display_demo, the programs and the cluster stopped, and
# the checks that no process, namespace or bridge is left.
cluster_finish() {
  e2e_send_q
  pl_wait_exit display 5 || fail "display_demo did not end at q"
  pl_close_display_input
  pl_stop_all
  cluster stop >/dev/null 2>&1 || true
  check "no process is left" e2e_check_no_leftovers
  netns_teardown
  check "no namespace or bridge is left" netns_gone
  e2e_finish
}
