#!/usr/bin/env bash
# The pipeline under overload for 60 s: the camera as fast as frames come,
# the face detector held to one core, the display running. Every
# subscription queue on the broker stays at most 20 messages deep, the
# broker's storage does not grow, the pictures behind the region lists stay
# young (p95 of their age at most twice the detection time plus 100 ms), and
# every frame the window shows carries its own circles. Uses a node of its own.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe mark_video x11_snapshot
seconds=${ZANTHIC_OVERLOAD_SECONDS:-60}
max_depth=20
# The detector gets a core to itself: this shell, and so the broker, camera
# and display it starts, keep to the others (on two cores, all of them
# sharing the detector's core made its lists older than detection explains).
mapfile -t cpus < <(allowed_cpus)
core=${cpus[${#cpus[@]} - 1]}
if (( ${#cpus[@]} > 1 )); then
  others=$(IFS=,; echo "${cpus[*]:0:${#cpus[@]} - 1}")
  taskset -pc "$others" $$ >/dev/null
fi
e2e_private_broker
e2e_use_display
W=$E2E_WORK
e2e_marked_video
e2e_start_probe
pl_start_pipeline "$W" 20 taskset -c "$core" "$(pl_bin facedetect_host)" \
  -- "$(pl_bin camera_host)" --source "$W/marked.avi" --loop --frame-length 0 --status-interval 5 \
  -- "$(pl_bin display_demo)"
sleep 5

storage() { du -sk "$E2E_BROKER_DIR/mnesia" | cut -f1; }
storage_first=$(storage)
t0=$(now)
end=$(( SECONDS + seconds ))
shot=0
# A screenshot every 5 s, however long a round of the queue listing takes
# on a busy machine.
next_shot=$(( SECONDS + 5 ))
while (( SECONDS < end )); do
  e2e_broker_queues | awk -v t="$(now)" '$1 ~ /^amq\.gen-/ { print t, $0 }' >>"$W/depths.txt"
  if (( SECONDS >= next_shot )); then
    next_shot=$(( SECONDS + 5 ))
    shot=$(( shot + 1 ))
    e2e_snapshot "shot-$shot" >"$W/shot-$shot.t" || fail "no screenshot of the Display window"
  fi
  sleep 1
done
t1=$(now)
storage_last=$(storage)

deepest=$(awk '{ if ($3 > d) { d = $3; q = $2 } } END { print d + 0, q }' "$W/depths.txt")
say "deepest subscription queue: ${deepest% *} messages (${deepest#* })"
check "every subscription queue stays at most $max_depth deep" test "${deepest% *}" -le "$max_depth"
say "broker storage: $storage_first KiB at the start, $storage_last KiB at the end"
check "the broker's storage does not grow" test "$storage_last" -le $(( storage_first + 10240 ))

detect_ms=$(grep -oE 'detection time = [0-9.]+' "$W/facedetect_host.log" \
  | awk '{ s += $4; n++ } END { if (n) printf "%.1f", s / n; else print 0 }')
read -r lists age_p95 < <(awk -v a="$t0" -v b="$t1" '$2 == "faces" && $3 >= a && $3 < b {
    for (i = 4; i <= NF; i++) if ($i ~ /^ct=/) { ct = substr($i, 4) / 1000; print ($3 - ct) * 1000 } }' \
  "$W/probe.log" | sort -n | awk '{ v[NR] = $1 } END { i = int(0.95 * NR); if (i < 1) i = 1; printf "%d %.1f\n", NR, v[i] }')
published=$(e2e_rate "$W/probe.log" video "$t0" "$t1")
say "camera $published frames/s, $lists region lists; detection on one core $detect_ms ms mean"
say "age of the pictures behind the lists: p95 $age_p95 ms"
check "region lists come" test "$lists" -ge 50
check "the camera outruns the detector" at_least "$published" 1.5 "$(awk -v l="$lists" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" 'BEGIN { print l / s }')"
check "age p95 at most twice the detection time + 100 ms" \
  awk -v a="$age_p95" -v d="$detect_ms" 'BEGIN { exit !(a <= 2 * d + 100) }'
grep -E 'skipped|shown' "$W/facedetect_host.log" "$W/display_demo.log" | tail -n 2 | sed "s/^/[$E2E_NAME] /"

# shellcheck disable=SC2046  # one argument a name
with=$(e2e_check_own_circles $(for i in $(seq 1 "$shot"); do echo "shot-$i"; done)) \
  || fail "a frame was shown without its own circles"
say "$with of $shot screenshots had circles, each on its own frame"
check "circles in the screenshots" test "$with" -ge 1

e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
