# shellcheck shell=bash
# Shared by the tests that run each part in a network namespace of its own
# (sourced after lib.sh, as root): netns_setup joins the namespaces by one
# bridge, each with its own address; the teardown, registered in
# E2E_CLEANUPS, ends every process left in them and removes them and the
# bridge, also when the test fails.
# What every namespace test needs, checked before it starts anything: root,
# ip and unshare, network namespaces, and a root folder that is a mount point
# ("ip netns exec" makes / a slave mount in a mount namespace of its own,
# which fails in a chroot).
netns_need() {
  local error
  [[ $(id -u) == 0 ]] || skip "needs root for network namespaces"
  command -v ip >/dev/null || skip "needs ip (Debian iproute2)"
  command -v unshare >/dev/null || skip "needs unshare (Debian util-linux)"
  error=$(unshare --net true 2>&1) || skip "cannot make a network namespace here: ${error%%$'\n'*}"
  error=$(unshare --mount --propagation unchanged mount --make-rslave / 2>&1) \
    || skip "ip netns exec cannot work here: / is no mount point (a chroot?): mount --make-rslave / says: ${error%%$'\n'*}"
}
netns_need
NETNS_TAG=$$
NETNS_BRIDGE=zbr$NETNS_TAG
NETNS_NAMES=()
declare -A NETNS_IP_OF=()

# netns_name ROLE, netns_ip ROLE: the namespace of ROLE and its address.
# A program run as "ip netns exec NAMESPACE PROGRAM" keeps its pid: ip
# execs it.
netns_name() { echo "z$NETNS_TAG-$1"; }
netns_ip() { echo "${NETNS_IP_OF[$1]}"; }

netns_teardown() {
  local ns pid _
  for ns in "${NETNS_NAMES[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
  done
  for _ in $(seq 1 10); do
    [[ -z $(for ns in "${NETNS_NAMES[@]}"; do ip netns pids "$ns" 2>/dev/null; done) ]] && break
    sleep 0.2
  done
  for ns in "${NETNS_NAMES[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  NETNS_NAMES=()
  ip link del "$NETNS_BRIDGE" 2>/dev/null
  return 0
}

# netns_setup OCTET ROLE...: a namespace for each ROLE on a bridge, the K-th
# with the address 10.OCTET.N.K/24 (N from the test's pid), loopback up.
netns_setup() {
  local net=10.$1.$(( NETNS_TAG % 200 + 20 )) role ns k=0 inside outside
  shift
  E2E_CLEANUPS+=(netns_teardown)
  ip link add "$NETNS_BRIDGE" type bridge || skip "cannot make a bridge here"
  ip link set "$NETNS_BRIDGE" up
  for role in "$@"; do
    k=$(( k + 1 ))
    ns=$(netns_name "$role") inside=zi$NETNS_TAG-$k outside=zv$NETNS_TAG-$k
    NETNS_IP_OF[$role]=$net.$k
    ip netns add "$ns"
    NETNS_NAMES+=("$ns")
    ip link add "$inside" type veth peer name "$outside"
    ip link set "$inside" netns "$ns"
    ip link set "$outside" master "$NETNS_BRIDGE" up
    ip -n "$ns" addr add "$net.$k/24" dev "$inside"
    ip -n "$ns" link set "$inside" up
    ip -n "$ns" link set lo up
  done
  echo "[$E2E_NAME] namespaces ${NETNS_NAMES[*]} on bridge $NETNS_BRIDGE ($net.0/24)"
}

# ns_broker ARGS...: scripts/broker for a node in the "broker" namespace, on
# its bridge address and port 5672, its folder in the test's work folder.
ns_broker() {
  ZANTHIC_BROKER_DIR=$E2E_WORK/nsbroker ZANTHIC_BROKER_ADDRESS=$(netns_ip broker) ZANTHIC_BROKER_PORT=5672 \
    ERL_EPMD_PORT=4369 ip netns exec "$(netns_name broker)" "$ZANTHIC_ROOT/scripts/broker" "$@"
}

# netns_start_broker: starts that node (stopped at the end, also when the
# test fails) and takes its environment (ZANTHIC_BROKER and the options file).
netns_start_broker() {
  E2E_CLEANUPS+=("ns_broker stop >/dev/null 2>&1")
  say "starting the broker at $(netns_ip broker):5672"
  ns_broker start >"$E2E_WORK/broker.log" 2>&1 || {
    tail -n 20 "$E2E_WORK/broker.log"; fail "the broker did not come up"; e2e_finish
  }
  eval "$(ns_broker env)"
}

# netns_peers ROLE PORT: the remote addresses ROLE's namespace has
# established TCP connections to on PORT, one per line.
netns_peers() {
  ip netns exec "$(netns_name "$1")" ss -tnH state established "( dport = :$2 )" | awk '{ print $4 }' | sort -u
}

# Succeeds once none of the test's namespaces and not its bridge exist.
netns_gone() {
  local k
  for k in "${!NETNS_IP_OF[@]}"; do
    ip netns list | grep -qx "$(netns_name "$k")\( (id: [0-9]*)\)\?" && return 1
  done
  ! ip link show "$NETNS_BRIDGE" >/dev/null 2>&1
}
