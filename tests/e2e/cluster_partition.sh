#!/usr/bin/env bash
# A three-node RabbitMQ cluster with the camera and the detector on its
# second node: nftables drops every packet to and from that node (its AMQP
# and Erlang distribution ports) for 20 s. The programs notice through the
# AMQP heartbeat and go on through the other nodes; after the partition
# heals no frame and no region list comes twice, and the display shows no
# more frames than there were. Needs root and nft. Uses a cluster of its own.
# Not registered with ctest yet: after the heartbeat ends their connection,
# Proton's reconnect tries the cut-off node first again, and a TCP connect to
# a node that drops every packet waits until the partition heals, so the
# checks of the flow during the partition fail today.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe
[[ $(id -u) == 0 ]] || skip "needs root for nftables"
command -v nft >/dev/null || skip "needs nft (Debian nftables)"
e2e_use_display
W=$E2E_WORK
source "$(dirname "$0")/cluster_lib.sh"

# The programs start on node2 and find a dead connection within about 3 s.
sed 's/}\s*$/, heartbeat: 2}/' "$ZANTHIC_CONNECTION_OPTIONS_FILE" >"$W/heartbeat.options"
chmod 600 "$W/heartbeat.options"
list_from_2="127.0.0.1:$(node_port 2),127.0.0.1:$(node_port 3),127.0.0.1:$(node_port 1)"
export ZANTHIC_CONNECTION_OPTIONS_FILE=$W/heartbeat.options ZANTHIC_BROKER=$list_from_2

pl_spawn probe "$W/probe.log" "$(pl_bin pipeline_probe)" --broker "127.0.0.1:$(node_port 3)"
pl_wait_line probe 'faces: subscribed' 30
pl_start_pipeline "$W" 30 "$(pl_bin facedetect_host)" --status-interval 1 \
  -- "$(pl_bin camera_host)" --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop --status-interval 1 \
  -- "$(pl_bin display_demo)" --status-interval 1 --broker "127.0.0.1:$(node_port 1)"
sleep 3
on2=1
for name in camera facedetect; do connected_to "$(pl_pid "$name")" 2 || on2=0; done
check "camera_host and facedetect_host are on node2" test "$on2" == 1

# Every TCP port node2 listens on: its AMQP port and its distribution port.
ports=$(ss -tlnpH 2>/dev/null | grep "pid=$(node_pid 2)," | awk '{ n = split($4, a, ":"); print a[n] }' | sort -u | paste -sd, -)
table=zanthic_partition_$$
heal() { nft delete table inet "$table" 2>/dev/null || true; }
E2E_CLEANUPS+=(heal)
nft -f - <<NFT
table inet $table {
  chain input { type filter hook input priority 0; tcp dport { $ports } drop; tcp sport { $ports } drop; }
  chain output { type filter hook output priority 0; tcp dport { $ports } drop; tcp sport { $ports } drop; }
}
NFT
cut_at=$(now)
say "node2 cut off (ports $ports) for 20 s"
sleep 20
heal
healed=$(now)
say "partition healed"
sleep 10

for kind in video faces; do
  check "$kind messages flow during the partition" awk -v k="$kind" -v a="$cut_at" -v b="$healed" \
    '$2 == k && $1 > a + 6 && $1 < b { n++ } END { exit !(n >= 20) }' "$W/probe.log"
  check "$kind messages flow after the partition healed" awk -v k="$kind" -v t="$healed" \
    '$2 == k && $1 > t + 5 { n++ } END { exit !(n >= 10) }' "$W/probe.log"
done
duplicates() { awk -v k="$1" -v f="$2" '$2 == k { for (i = 1; i <= NF; i++) if (index($i, f) == 1) c[$i]++ }
  END { for (x in c) if (c[x] > 1) d++; print d + 0 }' "$W/probe.log"; }
check "no frame comes twice ($(duplicates video id=) repeated ids)" test "$(duplicates video id=)" == 0
check "no region list comes twice ($(duplicates faces cid=) repeated ids)" test "$(duplicates faces cid=)" == 0
frames=$(awk '$2 == "video" && $1 > 0' "$W/probe.log" | wc -l)
shown=$(e2e_shown "$W/display_demo.log")
check "the display shows no more frames ($shown) than came ($frames)" test "$shown" -le "$frames"

e2e_send_q
pl_wait_exit display 5 || fail "display_demo did not end at q"
pl_close_display_input
pl_stop_all
cluster stop >/dev/null 2>&1 || true
check "no process is left" e2e_check_no_leftovers
e2e_finish
