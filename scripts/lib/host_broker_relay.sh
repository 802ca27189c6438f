# shellcheck shell=bash
# The host's end of scripts/lib/host_broker: runs the host's scripts/broker
# start and stop for the tests in an i386 root, one request at a time, in the
# background. Sourced, not run (needs ZANTHIC_ROOT).
#   host_broker_relay_start ROOT   serve ROOT's /run/zanthic-broker-relay
#   host_broker_relay_stop ROOT    stop the server and every node it started
# A request names a folder under the root's /tmp, which the node uses from
# the host as ROOT/tmp/...; anything else is refused.

host_broker_relay_start() {
  local relay=$1/run/zanthic-broker-relay
  rm -rf "$relay"
  mkdir -p "${relay%/*}"
  mkdir -m 0700 "$relay"
  mkfifo -m 0600 "$relay/requests"
  _host_broker_relay_serve "$1" "$relay" &
  host_broker_relay_pid=$!
}

_host_broker_relay_serve() {
  local root=$1 relay=$2 id command port dir status
  # Held open both ways so that no client's close ends the reads.
  exec 3<>"$relay/requests"
  while read -r id command port dir <&3; do
    [[ $id =~ ^[0-9]+\.[0-9]+$ ]] || continue
    if [[ $command =~ ^(start|stop)$ && $port =~ ^[0-9]{1,5}$ && $dir =~ ^/tmp/[A-Za-z0-9._-]+$ && ! $dir =~ ^/tmp/\.\.?$ ]]; then
      [[ $command == stop ]] || echo "$dir" >>"$relay/started"
      status=0
      ZANTHIC_BROKER_DIR=$root$dir ZANTHIC_BROKER_PORT=$port "$ZANTHIC_ROOT/scripts/broker" "$command" \
        >"$relay/$id.out" 2>&1 </dev/null || status=$?
    else
      echo "host_broker: the host refuses '$command $port $dir' (start or stop of a folder in /tmp)" \
        >"$relay/$id.out"
      status=2
    fi
    echo "$status" >"$relay/$id.rc"
    # The client waits on its reply pipe; one that has gone leaves none to open.
    # shellcheck disable=SC2016  # $1 is the inner shell's
    if [[ -p $relay/$id ]]; then timeout 5 bash -c 'echo done >"$1"' _ "$relay/$id" || true; fi
  done
}

host_broker_relay_stop() {
  local relay=$1/run/zanthic-broker-relay dir
  [[ -n ${host_broker_relay_pid:-} ]] || return 0
  kill "$host_broker_relay_pid" 2>/dev/null || true
  wait "$host_broker_relay_pid" 2>/dev/null || true
  host_broker_relay_pid=
  if [[ -f $relay/started ]]; then
    while read -r dir; do
      [[ -d $1$dir ]] || continue
      ZANTHIC_BROKER_DIR=$1$dir "$ZANTHIC_ROOT/scripts/broker" stop >/dev/null 2>&1 </dev/null || true
    done < <(sort -u "$relay/started")
  fi
  rm -rf "$relay"
}
