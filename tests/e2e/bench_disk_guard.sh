#!/usr/bin/env bash
# bench/pipeline/report's disk guard: with a bound below what a fresh broker
# stores, the run stops during its warm-up with status 3 and says why; the
# pipeline, its X server and the broker stop with it, and the broker's data
# is removed. Skips where the bench is not built.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[[ -x $(pl_bin detect_frames) && -x $(pl_bin frame_hop) ]] \
  || skip "the bench is not built (ZANTHIC_BUILD_BENCH=OFF)"
out=$E2E_WORK/report
status=0
ZANTHIC_REPORT_OUT=$out timeout 300 bench/pipeline/report --overload --no-policies --seconds 120 \
  --max-broker-disk 100K >"$E2E_WORK/report.log" 2>&1 || status=$?
check "the run ends with status 3 (it ended with $status)" test "$status" = 3
check "it says that the guard stopped it" \
  grep -q "disk guard: the broker's storage reached .*, past the bound of 100K" "$E2E_WORK/report.log"
stopped_early() { ! grep -q "pipeline report:" "$E2E_WORK/report.log"; }
check "it ends without measuring on" stopped_early
broker_stopped() { ! ZANTHIC_BROKER_DIR=$out/broker scripts/broker status >/dev/null 2>&1; }
check "the broker is stopped" broker_stopped
check "the broker's data is removed" test ! -e "$out/broker/mnesia"
check "no process is left" e2e_check_no_leftovers
e2e_finish
