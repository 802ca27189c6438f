# shellcheck shell=bash
# Shared by the broker hygiene tests, sourced after lib.sh: a port mapper
# port of the test's own (ERL_EPMD_PORT), broker DIR ARGS... to run
# scripts/broker on the node in DIR, and no epmd of the test left behind.
unset ZANTHIC_BROKER_EPMD
ERL_EPMD_PORT=$(free_port)
export ERL_EPMD_PORT
broker() { ZANTHIC_BROKER_DIR=$1 "$ZANTHIC_ROOT/scripts/broker" "${@:2}"; }
# Whatever the checks found, no port mapper of this test outlives it.
end_marked_epmds() {
  local pid
  for pid in $(e2e_marked_pids); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == epmd ]] && kill "$pid" 2>/dev/null
  done
  return 0
}
E2E_CLEANUPS+=(end_marked_epmds)
