# Shared by the cluster tests, sourced after lib.sh: a three-node cluster of
# the test's own (scripts/broker with ZANTHIC_BROKER_NODES=3) on three free
# ports in a row and a port mapper of its own, started, with its list of
# nodes in ZANTHIC_BROKER; stopped at the end of the test.
# Three free ports in a row for the nodes; a port mapper of the test's own.
port=$("$ZANTHIC_PYTHON" - <<'PY'
import random, socket
for _ in range(200):
    base = random.randrange(20000, 40000)
    sockets = []
    try:
        for p in range(base, base + 3):
            s = socket.socket(); sockets.append(s); s.bind(("127.0.0.1", p))
    except OSError:
        continue
    finally:
        for s in sockets: s.close()
    print(base); break
PY
)
export ERL_EPMD_PORT=$(free_port)
cluster() { ZANTHIC_BROKER_DIR=$E2E_WORK/cluster ZANTHIC_BROKER_PORT=$port ZANTHIC_BROKER_NODES=3 "$ZANTHIC_ROOT/scripts/broker" "$@"; }
E2E_CLEANUPS+=("cluster stop >/dev/null 2>&1")
node_port() { echo $(( port + $1 - 1 )); }
node_pid() { cat "$E2E_WORK/cluster/node$1/rabbitmq.pid"; }
say "starting the cluster on ports $port to $(node_port 3)"
cluster start >"$E2E_WORK/cluster.log" 2>&1 || { tail -n 20 "$E2E_WORK/cluster.log"; fail "the cluster did not start"; e2e_finish; }
eval "$(cluster env)"
check "env lists the three nodes" test "$ZANTHIC_BROKER" == "127.0.0.1:$port,127.0.0.1:$(node_port 2),127.0.0.1:$(node_port 3)"

# connected_to PID I: PID has an established connection to node I's port.
connected_to() {
  ss -tnpH state established "( dport = :$(node_port "$2") )" 2>/dev/null | grep -q "pid=$1,"
}
