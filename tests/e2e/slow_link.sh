#!/usr/bin/env bash
# Slow links: camera_host in a network namespace whose link to the broker's
# runs through a vde wirefilter that delays every packet (round trips of 0,
# 50 and 200 ms) and, last, through an nftables rule that drops 5 % of the
# camera's packets. Each case runs with --in-flight 1 (each frame waits for
# the one before to be confirmed) and with the default window, one after the
# other in this run, and prints the frame rates side by side. With the
# default window a 10 frames/s source must come through at 9.5 frames/s or
# more behind a 200 ms round trip, and at 8 or more with the loss on top (a
# case that falls short gets a second measurement).
# Needs root, iproute2, vde2 and nftables.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs camera_host
W=$E2E_WORK
source "$(dirname "$0")/netns_lib.sh"
source "$(dirname "$0")/slow_link_lib.sh"
netns_setup 232 broker camera
slow_link_setup camera || e2e_finish
netns_start_broker

WARM_S=${SLOW_LINK_WARM_S:-4}
MEASURE_S=${SLOW_LINK_MEASURE_S:-12}

# The frames a second in LOG's status lines from the first line at least
# WARM_S seconds after the first frame to the last one.
published_rate() {
  awk -v warm="$WARM_S" '
    / published [0-9]+ frames/ {
      for (i = 1; i < NF; i++) if ($i == "published") n = $(i + 1)
      if (first == "" && n > 0) first = $1
      if (first != "" && t0 == "" && $1 >= first + warm) { t0 = $1; n0 = n }
      if (t0 != "") { t1 = $1; n1 = n }
    }
    END { if (t1 > t0) printf "%.2f", (n1 - n0) / (t1 - t0); else print 0 }' "$1"
}

# The camera's zanthic_frames_in_flight at its /metrics URL now.
frames_in_flight() {
  ip netns exec "$(netns_name camera)" "$ZANTHIC_PYTHON" "$(dirname "$0")/scrape_metrics.py" "$1" \
    | awk '$1 ~ /^zanthic_frames_in_flight\{/ { print $2 }'
}

# measure NAME IN_FLIGHT: runs the camera at 10 frames/s for WARM_S +
# MEASURE_S seconds; prints its rate and the most frames in flight its
# /metrics showed (sampled each second after the warm-up).
measure() {
  local name=$1 log=$W/$1.log url most=0 now i
  pl_spawn "$name" "$log" ip netns exec "$(netns_name camera)" "$(pl_bin camera_host)" --start-now \
    --status-interval 1 --frame-length 100 --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop \
    --in-flight "$2" --metrics 0
  if ! pl_wait_line "$name" 'published [1-9][0-9]* frames' 40; then
    fail "$name: no frame reached the broker"; tail -n 5 "$log" >&2
  fi
  url=$(e2e_metrics_url "$name")
  sleep "$WARM_S"
  for (( i = 0; i < MEASURE_S; i++ )); do
    now=$(frames_in_flight "$url" || true)
    (( ${now:-0} > most )) && most=$now
    sleep 1
  done
  pl_stop "$name" 10 || fail "$name: camera_host did not stop at SIGTERM"
  echo "$(published_rate "$log") $most"
}

# The camera's round trip to the broker in ms: the median time of a few TCP connects.
round_trip_ms() {
  ip netns exec "$(netns_name camera)" "$ZANTHIC_PYTHON" - "$(netns_ip broker)" <<'PY'
import socket, statistics, sys, time
times = []
for _ in range(5):
    start = time.monotonic()
    with socket.create_connection((sys.argv[1], 5672), timeout=5):
        times.append((time.monotonic() - start) * 1000)
print(round(statistics.median(times)))
PY
}

# The least frames/s the default window must carry at these round trips. A
# case that falls short is measured once more and keeps the better figure:
# on a shared machine one stall of the wirefilter or of the camera (a second
# or more, also seen without loss) costs more than a frame a second of twelve.
declare -A GOAL=([200]=9.5 [200+loss]=8)

declare -A RATE=() MOST=()
for rtt in 0 50 200 200+loss; do
  slow_link_delay "${rtt%+loss}" || e2e_finish
  measured=$(round_trip_ms)
  check "the round trip is about ${rtt%+loss} ms ($measured ms)" \
    awk -v m="$measured" -v want="${rtt%+loss}" 'BEGIN { exit !(m >= want * 0.9 && m <= want * 1.2 + 5) }'
  if [[ $rtt == *loss ]]; then slow_link_loss 5; else slow_link_loss 0; fi
  for window in 1 8; do
    read -r RATE[$rtt/$window] MOST[$rtt/$window] < <(measure "camera-${rtt/+/-}-$window" "$window")
  done
  if [[ -n ${GOAL[$rtt]:-} ]] && ! at_least "${RATE[$rtt/8]}" 1 "${GOAL[$rtt]}"; then
    read -r again most < <(measure "camera-${rtt/+/-}-8-again" 8)
    say "round trip $rtt ms: ${RATE[$rtt/8]} frames/s with --in-flight 8 is short of ${GOAL[$rtt]}; measured again: $again"
    awk -v a="$again" -v b="${RATE[$rtt/8]}" 'BEGIN { exit !(a > b) }' && RATE[$rtt/8]=$again
    (( most > MOST[$rtt/8] )) && MOST[$rtt/8]=$most
  fi
  say "round trip $rtt ms: $(printf '%5s' "${RATE[$rtt/1]}") frames/s with --in-flight 1, $(printf '%5s' "${RATE[$rtt/8]}") with --in-flight 8 (of 10)"
done
check "a 200 ms round trip carries at least ${GOAL[200]} of 10 frames/s (${RATE[200/8]})" \
  at_least "${RATE[200/8]}" 1 "${GOAL[200]}"
check "with 5 % loss on top, at least ${GOAL[200+loss]} (${RATE[200+loss/8]})" \
  at_least "${RATE[200+loss/8]}" 1 "${GOAL[200+loss]}"
check "behind 200 ms several frames are in flight, never more than 8 (at most ${MOST[200/8]})" \
  eval "(( ${MOST[200/8]:-0} >= 2 && ${MOST[200/8]:-0} <= 8 ))"
check "with --in-flight 1 at most one is (${MOST[200/1]})" eval "(( ${MOST[200/1]:-9} <= 1 ))"
check "the status line counts them" grep -qE 'published [0-9]+ frames .* [0-9]+ in flight$' "$W/camera-200-8.log"
check "without the window the same link carries fewer (${RATE[200/1]} against ${RATE[200/8]})" \
  awk -v a="${RATE[200/1]}" -v b="${RATE[200/8]}" 'BEGIN { exit !(a < b) }'

ns_broker stop >/dev/null 2>&1 || true
slow_link_teardown
check "no process is left" e2e_check_no_leftovers
netns_teardown
check "no namespace or bridge is left" netns_gone
e2e_finish
