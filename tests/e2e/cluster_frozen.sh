#!/usr/bin/env bash
# A three-node RabbitMQ cluster, each node and each program in a network
# namespace of its own on one bridge, with the camera and the detector on
# its second node: that node is frozen (SIGSTOP) for 25 s. The programs,
# through the heartbeat the cluster's options files carry, notice the
# silent node and go on through the others, and the other nodes take it
# for down after their short tick time (ZANTHIC_BROKER_PARTITION_SECONDS;
# until then a new subscription waits for it): frames and region lists flow
# again within 10 s of the freeze, and go on after the node thaws.
# Needs root and iproute2. Uses a cluster of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe
source "$(dirname "$0")/cluster_lib.sh"
e2e_use_display
W=$E2E_WORK
export ZANTHIC_BROKER_PARTITION_SECONDS=4
cluster_setup probe facedetect camera display
cluster_pipeline_on_node2

thaw() {
  local pid
  pid=$(node_pid 2 2>/dev/null) || return 0
  ip netns exec "$(netns_name node2)" kill -CONT "$pid" 2>/dev/null || true
}
E2E_CLEANUPS+=(thaw)
frozen=$(now)
ip netns exec "$(netns_name node2)" kill -STOP "$(node_pid 2)"
say "node2 frozen for 25 s"
sleep 25
thaw
thawed=$(now)
say "node2 thawed"
sleep 8

# The first message of each kind 1 s or more after the freeze (the ones on
# the way at the freeze do not count), and whether they go on after the thaw.
for kind in video faces; do
  back=$(awk -v k="$kind" -v t="$frozen" '$2 == k && $1 > t + 1 { printf "%.1f\n", $1 - t; exit }' "$W/probe.log")
  check "$kind messages flow again within 10 s of the freeze (after ${back:-never} s)" \
    awk -v b="${back:-99}" 'BEGIN { exit !(b < 10) }'
  # shellcheck disable=SC2016  # expanded by awk
  check "$kind messages go on after the thaw" awk -v k="$kind" -v t="$thawed" \
    '$2 == k && $1 > t + 3 { n++ } END { exit !(n >= 10) }' "$W/probe.log"
done
cluster_finish
