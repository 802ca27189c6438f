# shellcheck shell=bash disable=SC2154,SC2031  # scripts/broker's settings; as_member changes them in a subshell only
# The cluster side of scripts/broker (ZANTHIC_BROKER_NODES > 1), sourced
# by it after its single-node functions, which every node of a cluster uses.
# A cluster: node I is this script's single node in $dir/nodeI on
# PORT+I-1 of the one address, or on PORT of the I-th address when each
# node has its own; run under the command ZANTHIC_BROKER_NODE_PREFIX gives
# it. The options files and the Erlang cookie in $dir are copied to every
# node, so one login serves all and the nodes may join each other.
member_dir() { echo "$dir/node$1"; }
member_address() {
  if (( ${#node_addresses[@]} > 1 )); then echo "${node_addresses[$1 - 1]}"; else echo "$address"; fi
}
member_port() {
  if (( ${#node_addresses[@]} > 1 )); then echo "$requested_port"; else echo $(( requested_port + $1 - 1 )); fi
}
# Node I's distribution port when one is set (empty when not).
member_dist_port() {
  [[ -n $requested_dist_port ]] || return 0
  if (( ${#node_addresses[@]} > 1 )); then echo "$requested_dist_port"; else echo $(( requested_dist_port + $1 - 1 )); fi
}
# Sets node_prefix to node I's command prefix (none if not set).
set_member_prefix() {
  local template=${ZANTHIC_BROKER_NODE_PREFIX:-}
  read -ra node_prefix <<<"${template//%i/$1}"
}
member() {
  local i=$1; shift
  ( set_member_prefix "$i"
    export ZANTHIC_BROKER_DIR ZANTHIC_BROKER_PORT ZANTHIC_BROKER_ADDRESS ZANTHIC_BROKER_NODES=1
    export ZANTHIC_BROKER_DIST_PORT
    ZANTHIC_BROKER_DIR=$(member_dir "$i") ZANTHIC_BROKER_PORT=$(member_port "$i")
    ZANTHIC_BROKER_DIST_PORT=$(member_dist_port "$i")
    ZANTHIC_BROKER_ADDRESS=$(member_address "$i")
    "${node_prefix[@]}" "$0" "$@" )
}
# as_member I COMMAND...: a function of the single node's, for node I.
as_member() {
  local i=$1; shift
  # shellcheck disable=SC2030,SC2034  # the single node's settings, for node I, in a subshell
  ( dir=$(member_dir "$i"); pid_file=$dir/rabbitmq.pid; state_file=$dir/node
    address=$(member_address "$i"); set_member_prefix "$i"; "$@" )
}
# rabbitmqctl ARGS... against node I.
member_ctl() { as_member "$1" node_ctl "${@:2}"; }
member_name() { local n; read -r n _ <"$(member_dir "$1")/node"; echo "$n"; }

# The queues a START or a waiting frame must outlive a node in: quorum
# queues, replicated on every node. The programs only attach to them
# (declare_queues: false in the cluster's options files), since RabbitMQ
# refuses to declare them again as the classic queues an attach makes.
# Each camera with a login of its own (ZANTHIC_BROKER_CAMERAS) has its own
# pair of command queues, replicated the same way.
replicated_queues=(vision.CamCmdQueue1 vision.FaceCmdQueue1 "$pool_queue")
for camera_login in "${camera_logins[@]}"; do
  replicated_queues+=("vision.CamCmdQueue1.${camera_login#camera-}" "vision.FaceCmdQueue1.${camera_login#camera-}")
done
# A heartbeat lets a program notice a node that went silent (frozen, or cut
# off) within seconds and fail over, instead of waiting on it for good.
cluster_options=("declare_queues: false" "heartbeat: 2")
add_cluster_options() {
  local option
  for option in "${cluster_options[@]}"; do
    grep -q "${option%%:*}:" "$1" || sed -i "s/}\s*$/, $option}/" "$1"
  done
}
quorum_definitions() { broker_py quorum-definitions "$cluster_nodes" "${replicated_queues[@]}"; }
# Makes the replicated queues quorum queues on the cluster. The first
# node's own start made them classic (a single node's queues); those go
# once, when the cluster is first made, then the pool's binding and policy
# are set again on the quorum queue.
make_quorum_queues() {
  local q types
  types=$(member_ctl 1 list_queues --no-table-headers name type)
  for q in "${replicated_queues[@]}"; do
    if awk -v q="$q" '$1 == q && $2 == "classic" { found = 1 } END { exit !found }' <<<"$types"; then
      member_ctl 1 delete_queue "$q" >/dev/null
    fi
  done
  member_ctl 1 import_definitions --format json <<<"$(quorum_definitions)" >/dev/null \
    || { echo "broker: could not make the quorum queues ${replicated_queues[*]}" >&2; return 1; }
  as_member 1 apply_pool_queue || return 1
  echo "broker: ${replicated_queues[*]} are quorum queues on all $cluster_nodes nodes"
}

share_login() {
  local i d f cookie=$dir/erlang-cookie
  mkdir -p "$dir"; chmod 700 "$dir"
  make_options_file "$options_file" zanthic
  make_role_options_files
  add_cluster_options "$options_file"
  for f in "${logins[@]}"; do add_cluster_options "$(role_options_file "$f")"; done
  if [[ ! -s $cookie ]]; then
    # shellcheck disable=SC2019  # ASCII letters only, under LC_ALL=C
    (umask 077; LC_ALL=C tr -dc 'A-Z' </dev/urandom | head -c 32 >"$cookie" || true)
  fi
  for i in $(seq 1 "$cluster_nodes"); do
    d=$(member_dir "$i")
    mkdir -p "$d/home"; chmod 700 "$d" "$d/home"
    for f in "$options_file" "${logins[@]}"; do
      [[ $f == "$options_file" ]] || f=$(role_options_file "$f")
      cp "$f" "$d/"; chmod 600 "$d/${f##*/}"
    done
    if ! cmp -s "$cookie" "$d/home/.erlang.cookie"; then
      rm -f "$d/home/.erlang.cookie"
      cp "$cookie" "$d/home/.erlang.cookie"; chmod 400 "$d/home/.erlang.cookie"
    fi
  done
}

# Joins node I to node1's cluster unless it is in it already.
join_member() {
  local i=$1 first
  first=$(member_name 1)
  if member_ctl "$i" cluster_status --formatter json 2>/dev/null \
      | "$ZANTHIC_PYTHON" -c 'import json,sys; sys.exit(sys.argv[1] not in json.load(sys.stdin).get("running_nodes", []))' "$first"; then
    return 0
  fi
  echo "broker: node$i joins the cluster of $first"
  # The tools log the node's own complaints while it changes cluster; they
  # are shown only if the join fails.
  local said
  said=$( { member_ctl "$i" stop_app && member_ctl "$i" reset \
    && member_ctl "$i" join_cluster "$first" && member_ctl "$i" start_app; } 2>&1 ) \
    || { echo "broker: node$i could not join $first: $said" >&2; return 1; }
}

cluster_start() {
  local i
  share_login
  for i in $(seq 1 "$cluster_nodes"); do
    member "$i" start | sed "s/^broker: /broker: node$i: /" || return 1
  done
  for i in $(seq 2 "$cluster_nodes"); do join_member "$i" || return 1; done
  make_quorum_queues || return 1
  for i in $(seq 1 "$cluster_nodes"); do
    as_member "$i" amqp_login_ok "$(member_address "$i")" "$(member_port "$i")" \
      || { echo "broker: node$i does not take logins after joining" >&2; return 1; }
  done
  if (( ${#node_addresses[@]} > 1 )); then
    echo "broker: cluster of $cluster_nodes nodes ready on port $requested_port of ${node_addresses[*]}"
  else
    echo "broker: cluster of $cluster_nodes nodes ready on ports $requested_port to $(( requested_port + cluster_nodes - 1 ))"
  fi
}

cluster_stop() {
  local i
  for i in $(seq "$cluster_nodes" -1 1); do
    member "$i" stop | sed "s/^broker: /broker: node$i: /"
  done
}

cluster_status() {
  local i status=0 d state
  for i in $(seq 1 "$cluster_nodes"); do
    d=$(member_dir "$i")
    state=$(cat "$d/node" 2>/dev/null || echo "never started")
    if member "$i" status >/dev/null; then
      echo "broker: node$i up ($state)"
    else
      echo "broker: node$i down ($state)"; status=3
    fi
  done
  return $status
}

cluster_env() {
  local i list=
  [[ -z $role ]] || ! no_camera_login "$role" || return 2
  for i in $(seq 1 "$cluster_nodes"); do
    list+=${list:+,}$(member_address "$i"):$(member_port "$i")
  done
  printf 'export ZANTHIC_BROKER=%q\n' "$list"
  if [[ -n $role ]]; then
    printf 'export ZANTHIC_CONNECTION_OPTIONS_FILE=%q\n' "$(role_options_file "$role")"
  else
    printf 'export ZANTHIC_CONNECTION_OPTIONS_FILE=%q\n' "$options_file"
  fi
}

# The queues as the first node that is up sees them.
cluster_queues() {
  local i
  for i in $(seq 1 "$cluster_nodes"); do
    if member "$i" status >/dev/null; then member "$i" queues; return; fi
  done
  echo "broker: no node of the cluster in $dir runs" >&2
  return 3
}
