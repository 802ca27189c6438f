#!/usr/bin/env bash
# A three-node RabbitMQ cluster (scripts/broker with ZANTHIC_BROKER_NODES=3)
# and the programs given the list of its nodes, each node and each program
# in a network namespace of its own on one bridge. A START that display_demo
# sends while camera_host is not running waits in the quorum command queue
# through the kill -9 of the node that holds it and of the node the
# detector is connected to; camera_host, started after, still gets it.
# Then the node the camera and the detector are connected to is killed:
# frames and region lists flow again within 5 s. The first node, restarted,
# rejoins the cluster and takes clients again. Uses a cluster of its own.
# Needs root and iproute2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe
source "$(dirname "$0")/cluster_lib.sh"
e2e_use_display
W=$E2E_WORK
cluster_setup probe facedetect display camera late

# The probe watches from the third node, which is never killed.
# shellcheck disable=SC2154  # port is set by cluster_lib.sh
pl_spawn --notify probe "$W/probe.log" ip netns exec "$(netns_name probe)" "$(pl_bin pipeline_probe)" --broker "$(node_ip 3):$port"
pl_wait_ready probe 30

pl_start_host facedetect "$W/facedetect_host.log" 30 \
  ip netns exec "$(netns_name facedetect)" "$(pl_bin facedetect_host)" --status-interval 1
pl_start_display "$W/display.stdin" "$W/display_demo.log" ip netns exec "$(netns_name display)" "$(pl_bin display_demo)"
pl_wait_running facedetect 30 || fail "facedetect_host got no START"
sleep 1
check "facedetect_host is on node1" connected_to facedetect 1

# The camera's START waits in its queue; node1 goes with it.
say "kill -9 of node1 with the camera's START waiting"
cluster_kill 1
sleep 2
status=$(cluster status || true)
check "status says node1 is down" grep -q "node1 down" <<<"$status"
# shellcheck disable=SC2016  # expanded by eval, later
check "status says node2 and node3 are up" eval '[[ $status == *"node2 up"* && $status == *"node3 up"* ]]'
pl_start_host camera "$W/camera_host.log" 30 ip netns exec "$(netns_name camera)" "$(pl_bin camera_host)" \
  --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop --status-interval 1
check "the START sent before the kill reaches camera_host" pl_wait_running camera 20

# The first node comes back and joins the others again.
cluster start >>"$W/cluster.log" 2>&1 || fail "node1 did not start again"
check "status says every node is up again" cluster status
pl_spawn late "$W/late_probe.log" ip netns exec "$(netns_name late)" "$(pl_bin pipeline_probe)" --broker "$(node_ip 1):$port"
check "the restarted node1 takes clients again: a probe on it sees frames" \
  pl_wait_line late '^[0-9.]+ video ' 20

# Now the node the camera and the detector are on (both on node2 by now).
sleep 3
on2=1
for name in camera facedetect; do connected_to "$name" 2 || on2=0; done
check "camera_host and facedetect_host are on node2" test "$on2" == 1
killed=$(now)
say "kill -9 of node2"
cluster_kill 2
sleep 10
# The longest pause of each kind of message from 1 s before the kill on.
longest_gap() {
  awk -v k="$2" -v from="$(awk -v t="$killed" 'BEGIN { printf "%.3f", t - 1 }')" \
    '$2 == k && $1 >= from { if (last) { g = $1 - last; if (g > max) max = g } last = $1 }
     END { printf "%.1f\n", max }' "$1"
}
for kind in video faces; do
  gap=$(longest_gap "$W/probe.log" "$kind")
  check "$kind messages flow again within 5 s of the kill (longest pause $gap s)" \
    awk -v g="$gap" 'BEGIN { exit !(g > 0 && g < 5) }'
done
# shellcheck disable=SC2016  # expanded by awk
check "region lists still come 8 s after the kill" \
  awk -v t="$killed" '$2 == "faces" && $1 > t + 8 { found = 1 } END { exit !found }' "$W/probe.log"

cluster_finish
