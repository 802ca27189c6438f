#!/usr/bin/env bash
# Ten minutes of the whole pipeline (ZANTHIC_SOAK_SECONDS): after a warm-up
# (ZANTHIC_SOAK_WARMUP), the resident memory of each process stays within 5%.
# The camera runs slower than detection, so that no queue grows on purpose.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe display_probe
seconds=${ZANTHIC_SOAK_SECONDS:-600}
warmup=${ZANTHIC_SOAK_WARMUP:-120}
e2e_use_broker_and_display
W=$E2E_WORK
e2e_start_pipeline --frame-length 200
roles=(camera facedetect display)
say "sampling resident memory every 10 s for ${seconds}s (warm-up ${warmup}s)"
printf '%6s %10s %10s %10s\n' "t/s" "${roles[@]}" >"$W/rss.txt"
for (( t = 0; t <= seconds; t += 10 )); do
  row=$(printf '%6d' "$t")
  for r in "${roles[@]}"; do
    pl_alive "$r" || { fail "$r ended at ${t}s"; e2e_finish; }
    row+=$(printf ' %10d' "$(pl_rss_kib "$(pl_pid "$r")")")
  done
  echo "$row" >>"$W/rss.txt"
  (( t < seconds )) && sleep 10
done
sed "s/^/[$E2E_NAME] /" "$W/rss.txt"
# Frame buffers come and go, so the samples swing between two levels a few MB
# apart: compare the highest level of the two minutes after the warm-up with
# that of the last two minutes. A leak lifts it; the swinging does not.
column=2
for r in "${roles[@]}"; do
  read -r early late < <(awk -v c=$column -v w="$warmup" -v end="$seconds" '
    NR > 1 && $1 >= w && $1 < w + 120 && $c > early { early = $c }
    NR > 1 && $1 > end - 120 && $c > late { late = $c }
    END { print early, late }' "$W/rss.txt")
  growth=$(awk -v a="$early" -v b="$late" 'BEGIN { printf "%+.1f", 100 * (b - a) / a }')
  check "$r resident memory after warm-up: at most $early KiB, in the last two minutes at most $late KiB ($growth%), within 5%" \
    awk -v a="$early" -v b="$late" 'BEGIN { exit !(b <= 1.05 * a) }'
  column=$(( column + 1 ))
done
check "frames were shown throughout" test "$(e2e_shown "$W/display_probe.log")" -ge $(( seconds * 2 ))
e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
