#!/usr/bin/env bash
# Metrics of the running pipeline: camera_host, facedetect_host and
# display_demo, each with --metrics on a port of the system's choosing, serve
# /metrics that prometheus_client's parser reads and promtool finds clean;
# scraped twice a few seconds apart, their frame counters and histogram
# counts grow with the traffic, and the detection time's p50 read from the
# histogram lands within 5 % of the median of the per-frame lines.
# Each program given a port already in use says so and ends with status 2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host display_demo aq_drain
e2e_use_broker_and_display
W=$E2E_WORK
SCRAPE=("$ZANTHIC_PYTHON" "$(dirname "$0")/scrape_metrics.py")

# A port in use: held by a listener of this test while each program tries it.
taken=$("$ZANTHIC_PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$ZANTHIC_PYTHON" -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(60)' "$taken" &
holder=$!
E2E_CLEANUPS+=("kill $holder 2>/dev/null; wait $holder 2>/dev/null")
sleep 0.5
for program in camera_host facedetect_host display_demo; do
  set +e
  timeout 20 "$(pl_bin "$program")" --metrics "$taken" </dev/null >"$W/taken_$program.txt" 2>&1
  status=$?
  set -e
  check "$program ends with status 2 on a port in use" test "$status" -eq 2
  check "... and says which" grep -q "^$program: no metrics: cannot listen on 127.0.0.1:$taken (in use" "$W/taken_$program.txt"
done
kill "$holder" 2>/dev/null || true

pl_start_pipeline "$W" 20 "$(pl_bin facedetect_host)" --metrics 0 --status-interval 1 \
  -- "$(pl_bin camera_host)" --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop --metrics 0 --status-interval 1 \
  -- "$(pl_bin display_demo)" --metrics 127.0.0.1:0 --status-interval 1
pl_wait_line display 'metrics at http' 20
sleep 3
for name in camera facedetect display; do
  "${SCRAPE[@]}" "$(e2e_metrics_url "$name")" >"$W/$name.1.txt" || fail "the metrics of $name do not parse"
done
sleep 4
for name in camera facedetect display; do
  "${SCRAPE[@]}" "$(e2e_metrics_url "$name")" >"$W/$name.2.txt" || fail "the metrics of $name do not parse"
done
# value NAME FILE SAMPLE: the value of SAMPLE (name and sorted labels) in FILE, 0 without it.
value() { awk -v s="$2" '$1 == s { v = $2 } END { print v + 0 }' "$W/$1"; }
grows() {
  local name=$1 sample=$2 a b
  a=$(value "$name.1.txt" "$sample"); b=$(value "$name.2.txt" "$sample")
  say "$name $sample: $a then $b"
  awk -v a="$a" -v b="$b" 'BEGIN { exit !(b > a && a > 0) }'
}
for sample in zanthic_frames_published_total zanthic_picture_age_seconds_count; do
  check "camera_host's $sample grows" grows camera "$sample{program=\"camera_host\"}"
done
check "camera_host counts no stale frame while the broker stays" \
  grep -qxF 'zanthic_frames_dropped_total{program="camera_host",reason="stale"} 0' "$W/camera.2.txt"
for sample in zanthic_frames_received_total zanthic_lists_published_total zanthic_detection_seconds_count zanthic_picture_age_seconds_count; do
  check "facedetect_host's $sample grows" grows facedetect "$sample{program=\"facedetect_host\"}"
done
check "facedetect_host counts the lists of camera cam0" grows facedetect \
  'zanthic_detections_by_source_total{program="facedetect_host",source="cam0"}'
for sample in zanthic_frames_received_total zanthic_frames_shown_total zanthic_picture_age_seconds_count; do
  check "display_demo's $sample grows" grows display "$sample{program=\"display_demo\"}"
done
for name in camera facedetect display; do
  check "$name is connected to the broker" grep -qE '^zanthic_broker_connected\{program="[a-z_]+"\} 1$' "$W/$name.2.txt"
  check "$name has not had to reconnect" grep -qE '^zanthic_broker_reconnects_total\{program="[a-z_]+"\} 0$' "$W/$name.2.txt"
done
check "the detection histogram has its +Inf bucket equal to its count" test \
  "$(value facedetect.2.txt 'zanthic_detection_seconds_bucket{le="+Inf",program="facedetect_host"}')" = \
  "$(value facedetect.2.txt 'zanthic_detection_seconds_count{program="facedetect_host"}')"
if command -v promtool >/dev/null; then
  for name in camera facedetect display; do
    curl -sf "$(e2e_metrics_url "$name")" >"$W/$name.prom"
    check "promtool check metrics finds $name's metrics clean" \
      bash -c "promtool check metrics <'$W/$name.prom' >'$W/$name.promtool.txt' 2>&1"
  done
else
  say "no promtool (scripts/setup installs it): its check is left out"
fi
# The p50 of the detection time from the buckets (as histogram_quantile reads
# it) against the median of the per-frame "detection time = T ms" lines of the
# same frames (the first COUNT of them).
p50s=$("$ZANTHIC_PYTHON" - "$W/facedetect.2.txt" "$(pl_log facedetect)" <<'PY'
import re, statistics, sys
buckets, count = [], 0
for line in open(sys.argv[1]):
    name, value = line.rsplit(" ", 1)
    m = re.match(r'zanthic_detection_seconds_bucket\{le="([^"]+)"', name)
    if m:
        buckets.append((float(m.group(1)), float(value)))
    elif name.startswith("zanthic_detection_seconds_count{"):
        count = int(float(value))
buckets.sort()
rank, lower, below = count / 2, 0.0, 0.0
for bound, cumulative in buckets:
    if cumulative >= rank:
        p50 = lower + (bound - lower) * (rank - below) / (cumulative - below)
        break
    lower, below = bound, cumulative
times = [float(t) for t in re.findall(r"detection time = ([0-9.eE+-]+) ms", open(sys.argv[2]).read())]
print(f"{p50 * 1000:.2f} {statistics.median(times[:count]):.2f} {count}")
PY
)
read -r p50_buckets p50_lines p50_count <<<"$p50s"
say "detection time p50 of $p50_count frames: $p50_buckets ms from the buckets, $p50_lines ms from the per-frame lines"
check "the p50 from the buckets lands within 5 % of the per-frame lines'" \
  awk -v a="$p50_buckets" -v b="$p50_lines" 'BEGIN { exit !(b > 0 && a / b > 0.95 && a / b < 1.05) }'
e2e_quit
e2e_finish
