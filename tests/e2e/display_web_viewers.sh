#!/usr/bin/env bash
# display_web with ten viewers at once and one that stops reading for
# ZANTHIC_WEB_STALL_SECONDS (default 10; the soak run 30), beside a running
# pipeline on the sample video. Compared with as long a time without
# viewers: the frames display_web and display_demo show per second stay
# within 10 %, each viewer gets the pictures at that rate, the stalled
# viewer gets the newest picture as soon as it reads again (after no more
# than its connection's buffers held), and display_web's memory stays flat.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/web_lib.sh"
e2e_need_programs facedetect_host camera_host display_demo display_web pipeline_probe display_probe
e2e_use_broker_and_display
W=$E2E_WORK
stall=${ZANTHIC_WEB_STALL_SECONDS:-10}
phase=$(( stall + 4 ))  # web_viewers.py watches 4 s beyond the stall
e2e_start_pipeline
web_start web "$W/display_web.log" --listen 127.0.0.1:0
web_pid=$(pl_pid web)
sleep 3

# rates START END: display_web's and display_demo's frames per second between
# two epoch times (display_web's from its status lines, as display_demo's).
shown_rates() {
  local a=$1 b=$2
  echo "$(e2e_shown_rate "$W/display_web.log" "$a" "$b") $(e2e_shown_rate "$W/display_probe.log" "$a" "$b")"
}
# rss_samples SECONDS FILE: display_web's RSS (KiB) once a second.
rss_samples() {
  local _
  for _ in $(seq 1 "$1"); do pl_rss_kib "$web_pid" >>"$2"; sleep 1; done
}

t0=$(now)
rss_samples "$phase" "$W/rss-alone.txt"
t1=$(now)
read -r web_alone demo_alone <<<"$(shown_rates "$t0" "$t1")"
say "without viewers ($phase s): display_web $web_alone frames/s, display_demo $demo_alone frames/s"

t2=$(now)
pl_spawn viewers "$W/viewers.log" "$ZANTHIC_PYTHON" "$(dirname "$0")/web_viewers.py" "$WEB_URL" \
  --viewers 10 --stall "$stall"
rss_samples "$(( phase + 1 ))" "$W/rss-viewers.txt"
pl_wait_exit viewers 30 || fail "the viewers did not end"
t3=$(now)
read -r web_watched demo_watched <<<"$(shown_rates "$t2" "$t3")"
say "with 10 viewers and one stalled ${stall} s: display_web $web_watched frames/s, display_demo $demo_watched frames/s"
result=$(grep -o '{.*}' "$W/viewers.log" | tail -n 1)
say "viewers: $result"

within_tenth() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b > 0 && a >= 0.9 * b && a <= 1.1 * b) }'; }
check "display_web's frames/s with the viewers within 10 % of without" within_tenth "$web_watched" "$web_alone"
check "display_demo's frames/s with the viewers within 10 % of without" within_tenth "$demo_watched" "$demo_alone"
check "every viewer got the pictures at display_web's rate (within 10 %)" "$ZANTHIC_PYTHON" -c '
import json, sys
r = json.loads(sys.argv[1]); rate = float(sys.argv[2])
sys.exit(not all(f >= 0.9 * rate for f in r["per_viewer_fps"]))' "$result" "$web_watched"
# Before the newest picture it may still get what the buffers held: display_web's
# send buffer (--viewer-buffer, 256 KiB) and the viewer's receive buffer
# (32 KiB), each doubled by Linux, and the picture being written then.
check "the stalled viewer got the newest picture when it read again" "$ZANTHIC_PYTHON" -c '
import json, sys
s = json.loads(sys.argv[1])["stalled"]
sys.exit(not (s["caught_up"] and s["old_bytes_after_resume"] <= (2 * 256 + 2 * 32 + 64) * 1024))' "$result"

# Flat: once the viewers are connected, the RSS grows by no more than 4 MiB
# (a copy of one JPEG per viewer in flight is ~50 KiB).
read -r alone_min alone_max <<<"$(sort -n "$W/rss-alone.txt" | sed -n '1p;$p' | tr '\n' ' ')"
first=$(sed -n 3p "$W/rss-viewers.txt")
read -r watched_max <<<"$(sort -n "$W/rss-viewers.txt" | tail -n 1)"
last=$(tail -n 1 "$W/rss-viewers.txt")
say "display_web RSS: alone $alone_min-$alone_max KiB; with viewers $first KiB after 3 s, at most $watched_max, at the end $last"
check "display_web's memory stays flat under the viewers" test $(( watched_max - first )) -le 4096
# shellcheck disable=SC2016  # expanded by eval, later
check "display_web lets every viewer go" eval '[[ $(web_figure "$WEB_URL" viewers) == 0 ]]'

pl_stop web 10 || fail "display_web did not stop at SIGTERM"
check "display_web stops with status 0 at SIGTERM" test "${PL_STATUS_OF[web]}" -eq 0
e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
