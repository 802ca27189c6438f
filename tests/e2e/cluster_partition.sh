#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval, bash -c and awk texts expand later, on purpose
# A three-node RabbitMQ cluster, each node and each program in a network
# namespace of its own on one bridge, with the camera and the detector on
# its second node: nftables in that node's namespace drops every packet it
# sends or gets on the bridge for 20 s. The programs notice through the
# AMQP heartbeat and go on through the other nodes; after the partition
# heals no region list comes twice and the display shows no frame twice.
# A frame may come twice on the wire: those camera_host had in flight at the
# cut (up to its window, 8 frames by default) go again on node3, and RabbitMQ
# 3.10's AMQP 1.0 session there ends when node3, taking node2 for down,
# refuses them (basic.nack, as they were routed to queues on node2 too), so
# camera_host sends them once more; the display drops the copy of a frame it
# has shown (zanthic_frames_repeated_total).
# Needs root, iproute2 and nft. Uses a cluster of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe
[[ $(id -u) == 0 ]] || skip "needs root for nftables"
command -v nft >/dev/null || skip "needs nft (Debian nftables)"
source "$(dirname "$0")/cluster_lib.sh"
e2e_use_display
W=$E2E_WORK
# The nodes take a node they have not heard from for about 5 s for down,
# and one cut off from the others pauses (see scripts/broker --help).
export ZANTHIC_BROKER_PARTITION_SECONDS=5
cluster_setup probe facedetect camera display

cluster_pipeline_on_node2 --metrics 0

# All of node2's traffic but its loopback's, both ways, in its namespace.
table=zanthic_partition
in_node2() { ip netns exec "$(netns_name node2)" "$@"; }
heal() { in_node2 nft delete table inet "$table" 2>/dev/null || true; }
E2E_CLEANUPS+=(heal)
in_node2 nft -f - <<NFT
table inet $table {
  chain input { type filter hook input priority 0; iifname != "lo" drop; }
  chain output { type filter hook output priority 0; oifname != "lo" drop; }
}
NFT
cut_at=$(now)
say "node2 cut off for 20 s"
# Halfway, the state of each host's connections to the nodes, for the log.
sleep 10
# shellcheck disable=SC2154  # port is set by cluster_lib.sh
for name in camera facedetect; do
  say "$name's connections 10 s into the partition:" \
    "$(ip netns exec "$(netns_name "$name")" ss -tnH "( dport = :$port )" | awk '{ printf "%s %s; ", $1, $5 }')"
done
sleep 10
heal
healed=$(now)
say "partition healed"
check "the partition's table is gone after the heal" eval '! in_node2 nft list table inet "$table" >/dev/null 2>&1'
sleep 10

for kind in video faces; do
  check "$kind messages flow during the partition" awk -v k="$kind" -v a="$cut_at" -v b="$healed" \
    '$2 == k && $1 > a + 6 && $1 < b { n++ } END { exit !(n >= 20) }' "$W/probe.log"
  check "$kind messages flow after the partition healed" awk -v k="$kind" -v t="$healed" \
    '$2 == k && $1 > t + 5 { n++ } END { exit !(n >= 10) }' "$W/probe.log"
done
duplicates() { awk -v k="$1" -v f="$2" '$2 == k { for (i = 1; i <= NF; i++) if (index($i, f) == 1) c[$i]++ }
  END { for (x in c) if (c[x] > 1) d++; print d + 0 }' "$W/probe.log"; }
resent=$(duplicates video id=)
in_flight=8  # camera_host's default window
check "at most the frames in flight at the cut and a few more come twice, sent again after the failover ($resent)" \
  test "$resent" -le $((in_flight + 3))
check "no region list comes twice ($(duplicates faces cid=) repeated ids)" test "$(duplicates faces cid=)" == 0
# The display's own figures, from inside its namespace, and then what the
# probe has seen: frames go on coming, and each frame the display has shown
# by the scrape reached the probe well within a second (the display waits
# for its list), so the probe's count is read that much later.
metrics_url=$(e2e_metrics_url display)
figures=$(ip netns exec "$(netns_name display)" "$ZANTHIC_PYTHON" "$(dirname "$0")/scrape_metrics.py" "$metrics_url" || true)
sleep 1
distinct=$(awk '$2 == "video" { for (i = 1; i <= NF; i++) if (index($i, "id=") == 1) print $i }' "$W/probe.log" | sort -u | wc -l)
figure() { awk -v n="$1" 'index($1, n "{") == 1 { v = $2 } END { print v + 0 }' <<<"$figures"; }
shown=$(figure zanthic_frames_shown_total)
say "display: $shown frames shown, $(figure zanthic_frames_repeated_total) copies of shown frames dropped; $distinct distinct frames came"
check "the display shows frames ($shown)" test "$shown" -ge 20
check "the display shows no more frames ($shown) than distinct ones came ($distinct)" test "$shown" -le "$distinct"
cluster_finish
