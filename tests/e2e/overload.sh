#!/usr/bin/env bash
# The pipeline under overload for 60 s: the camera as fast as frames come
# (or one frame each ZANTHIC_OVERLOAD_FRAME_MS), the face detector held to one core, the display running. Every
# subscription queue on the broker stays at most 20 messages deep, the
# broker's storage does not grow, the pictures behind the region lists stay
# young (p95 of their age at most twice the detection time plus 100 ms), the
# display shows at least 90 % of the lists' frames, and every frame the window
# shows carries its own circles. Uses a node of its own.
# ZANTHIC_OVERLOAD_POLICIES=0: a node without the project's policies, as a
# user's own broker: queues at most twice the receivers' prefetch (32) deep,
# the age p95 at most twice the detection time plus 200 ms.
# ZANTHIC_OVERLOAD_SCALE_FACTOR: the detector's --scale-factor; a small one
# (1.012) slows detection so that the camera outruns it about 100 times;
# the queues then at most 32 deep.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo pipeline_probe mark_video x11_snapshot
seconds=${ZANTHIC_OVERLOAD_SECONDS:-60}
frame_ms=${ZANTHIC_OVERLOAD_FRAME_MS:-0}
[[ $frame_ms =~ ^[0-9]+$ ]] || { echo "ZANTHIC_OVERLOAD_FRAME_MS must be a number of ms" >&2; exit 2; }
policies=${ZANTHIC_OVERLOAD_POLICIES:-1}
[[ $policies == [01] ]] || { echo "ZANTHIC_OVERLOAD_POLICIES must be 0 or 1" >&2; exit 2; }
max_depth=20 age_over_ms=100
if (( ! policies )); then
  export ZANTHIC_BROKER_POLICIES=0
  max_depth=32 age_over_ms=200
fi
detector_args=()
if [[ -n ${ZANTHIC_OVERLOAD_SCALE_FACTOR:-} ]]; then
  detector_args=(--scale-factor "$ZANTHIC_OVERLOAD_SCALE_FACTOR")
  # A detection of a third of a second: the queues are held to twice the
  # receivers' prefetch (one sample of 23 was seen against 20).
  max_depth=32
fi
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
if (( ! policies )); then
  out=$(ZANTHIC_BROKER_DIR=$E2E_BROKER_DIR ZANTHIC_BROKER_POLICIES=no "$ZANTHIC_ROOT/scripts/broker" start 2>&1) \
    && status=0 || status=$?
  # shellcheck disable=SC2016  # expanded by eval, later
  check "scripts/broker refuses ZANTHIC_BROKER_POLICIES=no (status $status)" \
    eval '[[ $status == 2 && $out == *"must be 0 or 1"* ]]'
  queues=$(e2e_broker_queues)
  check "a node without policies has no detector pool queue" \
    test -z "$(awk '$1 == "vision.FacePool1"' <<<"$queues")"
fi
e2e_use_display
W=$E2E_WORK
e2e_marked_video
e2e_start_probe
pl_start_pipeline "$W" 20 taskset -c "$core" "$(pl_bin facedetect_host)" "${detector_args[@]}" \
  -- "$(pl_bin camera_host)" --source "$W/marked.avi" --loop --frame-length "$frame_ms" --status-interval 5 \
  -- "$(pl_bin display_demo)"
sleep 5

storage() { du -sk "$E2E_BROKER_DIR/mnesia" | cut -f1; }
storage_first=$(storage)
broker_pid=$(cat "$E2E_BROKER_DIR/rabbitmq.pid")
t0=$(now)
core_busy0=$(pl_core_busy_seconds "$core") detector_cpu0=$(pl_cpu_seconds "$(pl_pid facedetect)")
end=$(( SECONDS + seconds ))
shot=0
# A screenshot every 5 s, however long a round of the queue listing takes
# on a busy machine.
next_shot=$(( SECONDS + 5 ))
while (( SECONDS < end )); do
  e2e_broker_queues | awk -v t="$(now)" '$1 ~ /^amq\.gen-/ { print t, $0 }' >>"$W/depths.txt"
  echo "$(now) $(pl_rss_kib "$broker_pid")" >>"$W/rss.txt"
  if (( SECONDS >= next_shot )); then
    next_shot=$(( SECONDS + 5 ))
    shot=$(( shot + 1 ))
    e2e_snapshot "shot-$shot" >"$W/shot-$shot.t" || fail "no screenshot of the Display window"
  fi
  sleep 1
done
t1=$(now)
core_busy1=$(pl_core_busy_seconds "$core") detector_cpu1=$(pl_cpu_seconds "$(pl_pid facedetect)")
span=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
storage_last=$(storage)

# What other programs of the machine took of the detector's core: a core
# that was not the detector's own makes its bounds a measure of the machine.
others=$(awk -v a="$core_busy0" -v b="$core_busy1" -v c="$detector_cpu0" -v d="$detector_cpu1" \
  -v s="$span" 'BEGIN { printf "%.0f", 100 * ((b - a) - (d - c)) / s }')
say "other programs took $others % of the detector's core (cpu$core)"
# Without the broker's policies nothing but the detector's reading bounds its
# queue: with its core shared, a bound not met is reported and the test
# skipped, not failed.
shared_core=0 unmet=
(( ! policies && others > 25 )) && shared_core=1
bound() {
  local what=$1; shift
  if "$@"; then say "ok: $what"
  elif (( shared_core )); then say "not met with the detector's core shared: $what"; unmet+="$what; "
  else fail "$what"; fi
}
deepest=$(awk '{ if ($3 > d) { d = $3; q = $2 } } END { print d + 0, q }' "$W/depths.txt")
say "deepest subscription queue: ${deepest% *} messages (${deepest#* })"
bound "every subscription queue stays at most $max_depth deep" test "${deepest% *}" -le "$max_depth"
say "broker storage: $storage_first KiB at the start, $storage_last KiB at the end"
check "the broker's storage does not grow" test "$storage_last" -le $(( storage_first + 10240 ))
# The broker's memory: the mean of the last fifth of the samples against the first's.
read -r rss_first rss_last < <(awk '{ v[NR] = $2 } END { k = int(NR / 5); if (k < 1) k = 1
    for (i = 1; i <= k; i++) { a += v[i]; b += v[NR - k + i] } printf "%d %d\n", a / k, b / k }' "$W/rss.txt")
say "broker RSS: $rss_first KiB at the start, $rss_last KiB at the end (means of a fifth of the run each)"
check "the broker's memory stays within 10 % of the start's" \
  awk -v a="$rss_first" -v b="$rss_last" 'BEGIN { exit !(b <= 1.1 * a) }'

detect_ms=$(grep -oE 'detection time = [0-9.]+' "$W/facedetect_host.log" \
  | awk '{ s += $4; n++ } END { if (n) printf "%.1f", s / n; else print 0 }')
read -r lists age_p95 < <(awk -v a="$t0" -v b="$t1" '$2 == "faces" && $3 >= a && $3 < b {
    for (i = 4; i <= NF; i++) if ($i ~ /^ct=/) { ct = substr($i, 4) / 1000; print ($3 - ct) * 1000 } }' \
  "$W/probe.log" | sort -n | awk '{ v[NR] = $1 } END { i = int(0.95 * NR); if (i < 1) i = 1; printf "%d %.1f\n", NR, v[i] }')
published=$(e2e_rate "$W/probe.log" video "$t0" "$t1")
say "camera $published frames/s, $lists region lists; detection on one core $detect_ms ms mean"
say "age of the pictures behind the lists: p95 $age_p95 ms"
check "region lists come" test "$lists" -ge 50
check "the camera outruns the detector" at_least "$published" 1.5 "$(awk -v l="$lists" -v s="$span" 'BEGIN { print l / s }')"
bound "age p95 at most twice the detection time + $age_over_ms ms" \
  awk -v a="$age_p95" -v d="$detect_ms" -v o="$age_over_ms" 'BEGIN { exit !(a <= 2 * d + o) }'
say "the camera outruns detection $(awk -v p="$published" -v l="$lists" -v s="$span" 'BEGIN { printf "%.0f", p * s / l }') times"
# The lists' frames the display showed: its "shown N frames" count between
# its first and last status line of the run, against the lists in that time.
read -r shown listed < <(awk -v a="$t0" -v b="$t1" 'FILENAME ~ /display_demo/ && $2 == "shown" && $1 >= a && $1 < b {
      if (!t0) { t0 = $1; n0 = $3 } t1 = $1; n1 = $3 }
    FILENAME ~ /probe/ && $2 == "faces" && $4 != "undecodable" { at[++n] = $3 }
    END { for (i = 1; i <= n; i++) if (at[i] >= t0 && at[i] < t1) l++; print n1 - n0, l + 0 }' \
  "$W/display_demo.log" "$W/probe.log")
say "the display showed $shown frames while $listed region lists came"
check "the display shows at least 90 % of the lists' frames" \
  awk -v s="$shown" -v l="$listed" 'BEGIN { exit !(l > 0 && s >= 0.9 * l) }'
grep -E 'skipped|shown' "$W/facedetect_host.log" "$W/display_demo.log" | tail -n 2 | sed "s/^/[$E2E_NAME] /"

# shellcheck disable=SC2046  # one argument a name
with=$(e2e_check_own_circles $(for i in $(seq 1 "$shot"); do echo "shot-$i"; done)) \
  || fail "a frame was shown without its own circles"
say "$with of $shot screenshots had circles, each on its own frame"
check "circles in the screenshots" test "$with" -ge 1

e2e_quit
check "no process is left" e2e_check_no_leftovers
if [[ -n $unmet && $E2E_FAILED == 0 ]]; then
  skip "other programs took $others % of the detector's core, and then: ${unmet%; } not met"
fi
e2e_finish
