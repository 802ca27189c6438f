#!/usr/bin/env bash
# bench/pipeline/report --plots, for a few seconds each: a pool of 1 and of 2
# detectors gives a table row for each run with lists and no frame named
# twice, and pool.png beside the table's text; the pipeline's report gives
# its text with its latency, rate and broker plots. Checks that the report
# runs and writes its files, not the figures (the machine may be small and
# busy). Skips where the bench is not built or matplotlib is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[[ -x $(pl_bin detect_frames) && -x $(pl_bin frame_hop) ]] \
  || skip "the bench is not built (ZANTHIC_BUILD_BENCH=OFF)"
"$ZANTHIC_PYTHON" -c 'import matplotlib' 2>/dev/null || skip "no matplotlib (python3-matplotlib)"
is_png() { [[ $(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]; }

status=0
ZANTHIC_REPORT_OUT=$E2E_WORK/pool timeout 240 bench/pipeline/report --detectors 1,2 --seconds 3 \
  --plots "$E2E_WORK/pool-plots" >"$E2E_WORK/pool.log" 2>&1 || status=$?
check "the pool's run ends with status 0 (it ended with $status)" test "$status" = 0
# A row, its shares as one field each ("97%"): detectors, frames/s, lists/s,
# x one, of ideal, per CPU s, of ideal, twice, ...
pool_row() { sed 's/ %/%/g' "$E2E_WORK/pool.log" \
  | awk -v n="$1" '$1 == n && NF >= 8 && $3 + 0 > 0 && $8 == 0 { found = 1 } END { exit !found }'; }
check "a row for 1 detector, with lists and none named twice" pool_row 1
check "a row for 2 detectors, with lists and none named twice" pool_row 2
check "pool.png is a PNG" is_png "$E2E_WORK/pool-plots/pool.png"
check "pool.txt holds the table" grep -q "^pool scaling: 3 s per run" "$E2E_WORK/pool-plots/pool.txt"

status=0
ZANTHIC_REPORT_OUT=$E2E_WORK/pipeline timeout 240 bench/pipeline/report --seconds 3 --frame-length 100 \
  >"$E2E_WORK/pipeline.log" 2>&1 || status=$?
check "the pipeline's run ends with status 0 (it ended with $status)" test "$status" = 0
check "report.txt holds the report" grep -q "^pipeline report: 3 s" "$E2E_WORK/pipeline/report.txt"
for plot in latency rates broker; do
  check "$plot.png is a PNG beside it (ZANTHIC_REPORT_OUT)" is_png "$E2E_WORK/pipeline/$plot.png"
done
check "no process is left" e2e_check_no_leftovers
e2e_finish
