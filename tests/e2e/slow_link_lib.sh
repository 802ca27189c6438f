# shellcheck shell=bash
# Shared by the slow-link tests (sourced after netns_lib.sh, as root): puts a
# namespace's link behind a vde wirefilter that delays every packet, and
# drops a share of its packets with nftables. This kernel has no netem.
#
# slow_link_setup ROLE: the veth of ROLE's namespace leaves the network's
# bridge for a bridge of its own with tap A; tap B goes on the network's
# bridge; a vde hub on A and a wirefilter between the hub and B carry every
# packet between them. slow_link_delay MS sets the round trip (restarting
# the wirefilter), slow_link_loss PERCENT the share of ROLE's outgoing
# packets dropped. The teardown (in E2E_CLEANUPS) ends the hub and the
# wirefilter and removes the taps and the bridge.
{ command -v vde_switch && command -v wirefilter; } >/dev/null || skip "needs vde2 (vde_switch, wirefilter)"
command -v nft >/dev/null || skip "needs nftables"
SLOW_TAP_A=zta$NETNS_TAG
SLOW_TAP_B=ztb$NETNS_TAG
SLOW_BRIDGE=zsb$NETNS_TAG
SLOW_DIR=
SLOW_ROLE=
SLOW_FILTER_PGID=

slow_link_stop_filter() {
  [[ -n $SLOW_FILTER_PGID ]] || return 0
  kill -TERM -- "-$SLOW_FILTER_PGID" 2>/dev/null || true
  local _
  for _ in $(seq 1 50); do kill -0 -- "-$SLOW_FILTER_PGID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$SLOW_FILTER_PGID" 2>/dev/null || true
  SLOW_FILTER_PGID=
}

slow_link_teardown() {
  slow_link_stop_filter
  if [[ -f $SLOW_DIR/switch.pid ]]; then
    local pid; pid=$(cat "$SLOW_DIR/switch.pid")
    kill -TERM "$pid" 2>/dev/null || true
    local _; for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  ip link del "$SLOW_TAP_A" 2>/dev/null || true
  ip link del "$SLOW_TAP_B" 2>/dev/null || true
  ip link del "$SLOW_BRIDGE" 2>/dev/null || true
  return 0
}

# The outside end of ROLE's veth: netns_setup numbers it as the last part of ROLE's address.
slow_link_outside() {
  local ip; ip=$(netns_ip "$1")
  [[ -n $ip ]] || return 1
  echo "zv$NETNS_TAG-${ip##*.}"
}

slow_link_setup() {
  SLOW_ROLE=$1
  SLOW_DIR=$E2E_WORK/vde
  mkdir -p "$SLOW_DIR"
  E2E_CLEANUPS+=(slow_link_teardown)
  local outside; outside=$(slow_link_outside "$SLOW_ROLE") || { fail "no namespace $SLOW_ROLE"; return 1; }
  ip tuntap add "$SLOW_TAP_A" mode tap
  ip tuntap add "$SLOW_TAP_B" mode tap
  ip link add "$SLOW_BRIDGE" type bridge
  ip link set "$outside" nomaster
  ip link set "$outside" master "$SLOW_BRIDGE"
  ip link set "$SLOW_TAP_A" master "$SLOW_BRIDGE"
  ip link set "$SLOW_TAP_B" master "$NETNS_BRIDGE"
  ip link set "$SLOW_BRIDGE" up
  ip link set "$SLOW_TAP_A" up
  ip link set "$SLOW_TAP_B" up
  # The congestion control is the namespace's own: pinned, so that the
  # figures do not follow the machine's default (BBR where the kernel has it).
  local ns cc=cubic; ns=$(netns_name "$SLOW_ROLE")
  grep -qw bbr /proc/sys/net/ipv4/tcp_available_congestion_control && cc=bbr
  ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control=$cc
  vde_switch --daemon --hub --tap "$SLOW_TAP_A" --sock "$SLOW_DIR/switch" \
    --pidfile "$SLOW_DIR/switch.pid" </dev/null >"$SLOW_DIR/switch.log" 2>&1 \
    || { cat "$SLOW_DIR/switch.log"; fail "vde_switch did not start"; return 1; }
  say "$SLOW_ROLE's link runs through $SLOW_BRIDGE, $SLOW_TAP_A, a vde hub, a wirefilter and $SLOW_TAP_B ($cc)"
}

# slow_link_delay RTT_MS: a wirefilter that holds each packet RTT_MS/2 (+-5
# %) in each direction; 0: no delay.
slow_link_delay() {
  local half=$(( $1 / 2 )) jitter=$(( $1 / 40 )) log=$SLOW_DIR/wirefilter-$1.log
  slow_link_stop_filter
  # shellcheck disable=SC2016  # expanded by the inner shell
  setsid -f sh -c 'echo $$ >"$1"; exec sh -c "sleep infinity | wirefilter -v $2:tap://$3 -d $4+$5"' \
    sh "$SLOW_DIR/filter.pgid" "$SLOW_DIR/switch" "$SLOW_TAP_B" "$half" "$jitter" </dev/null >"$log" 2>&1
  local _
  for _ in $(seq 1 50); do [[ -s $SLOW_DIR/filter.pgid ]] && break; sleep 0.1; done
  SLOW_FILTER_PGID=$(cat "$SLOW_DIR/filter.pgid")
  rm -f "$SLOW_DIR/filter.pgid"
  sleep 1
  kill -0 -- "-$SLOW_FILTER_PGID" 2>/dev/null || { cat "$log"; fail "wirefilter did not start"; return 1; }
}

# slow_link_loss PERCENT: drops that share of the packets ROLE's namespace sends; 0: none.
slow_link_loss() {
  local ns; ns=$(netns_name "$SLOW_ROLE")
  ip netns exec "$ns" nft delete table inet zanthic_loss 2>/dev/null || true
  [[ $1 == 0 ]] && return 0
  ip netns exec "$ns" nft -f - <<NFT
table inet zanthic_loss {
  chain out {
    type filter hook output priority 0; policy accept;
    meta l4proto tcp numgen random mod 100 < $1 drop
  }
}
NFT
}
