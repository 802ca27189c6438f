#!/usr/bin/env bash
# display_web's live view in headless Chromium: with the face detector
# stopped, the page keeps showing new frames (their marks change from look to
# look) and says that detection is absent; once the detector is back, the
# page shows frames with their own circles again within 2 s of its first list.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/web_lib.sh"
e2e_need_programs facedetect_host camera_host display_web pipeline_probe mark_video
web_need_browser
e2e_use_broker
e2e_drain_command_queues
W=$E2E_WORK
browser=$(dirname "$0")/web_browser.py
e2e_marked_video
e2e_start_probe
pl_spawn facedetect "$W/facedetect_host.log" "$(pl_bin facedetect_host)" --start-now
pl_spawn camera "$W/camera_host.log" "$(pl_bin camera_host)" --start-now \
  --source "$W/marked.avi" --loop --status-interval 1
web_start web "$W/display_web.log" --listen 127.0.0.1:0
pl_wait_line facedetect 'num faces' 20

# The frame mark of each look (-1 where none could be read), one a line.
look_marks() {
  "$ZANTHIC_PYTHON" - "$1" "$(dirname "$0")" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[2])
import cv2
import frame_circles
for line in open(sys.argv[1]):
    gray = cv2.cvtColor(cv2.imread(json.loads(line)["png"]), cv2.COLOR_BGR2GRAY)
    print(frame_circles.read_mark(gray, *frame_circles.locate_mark(gray)))
PY
}

# --- detection running: circles on their own frames ---------------------------
"$ZANTHIC_PYTHON" "$browser" "$WEB_URL" --out "$W/running" --count 4 --gap 0.5 >"$W/running.jsonl" \
  || fail "Chromium could not look at the page"
with=$(web_check_looks "$W/running.jsonl") || fail "the page showed a frame without its own circles"
check "with detection running, the page shows circles" test "$with" -ge 1

# --- detector stopped: new frames, and the page says so -----------------------
pl_stop facedetect 10 || fail "facedetect_host did not stop at SIGTERM"
sleep 3
"$ZANTHIC_PYTHON" "$browser" "$WEB_URL" --out "$W/stopped" --count 6 --gap 1 >"$W/stopped.jsonl" \
  || fail "Chromium could not look at the page with the detector stopped"
marks=$(look_marks "$W/stopped.jsonl" | awk '$1 >= 0' | sort -u | wc -l)
detection=$(web_look_figure "$W/stopped.jsonl" -1 detection)
say "detector stopped: $marks different frames in 6 looks 1 s apart; the page says '$detection'"
check "the page keeps showing new frames without detection" test "$marks" -ge 4
# shellcheck disable=SC2016  # expanded by eval, later
check "the page says that detection is absent" \
  eval '[[ $detection == *"no region lists"* || $detection == *"detection lagging"* ]]'
check "display_web counts frames shown without circles" \
  test "$(web_figure "$WEB_URL" withoutCircles)" -ge 5

# --- detector back: circles within 2 s of its first list ----------------------
"$ZANTHIC_PYTHON" "$browser" "$WEB_URL" --out "$W/back" --count 40 --gap 0.25 >"$W/back.jsonl" &
looking=$!
# The browser's first look, before the detector comes back.
for _ in $(seq 1 100); do [[ -s $W/back.jsonl ]] && break; sleep 0.1; done
t_restart=$(now)
pl_spawn facedetect2 "$W/facedetect_host2.log" "$(pl_bin facedetect_host)" --start-now
wait "$looking" || fail "Chromium could not look at the page with the detector back"
first_list=$(awk -v t="$t_restart" '$2 == "faces" && $3 + 0 >= t { print $3; exit }' "$W/probe.log")
[[ -n $first_list ]] || fail "the new detector published no list"
back_at=
while read -r png at; do
  awk -v a="$at" -v b="${first_list:-0}" 'BEGIN { exit !(a >= b) }' || continue
  if out=$("$ZANTHIC_PYTHON" "$(dirname "$0")/web_circles.py" "$png" "$W/probe.log" --at "$at" 2>&1) \
      && [[ $out != *" 0 circles"* ]]; then
    back_at=$at
    break
  fi
done < <(web_look_lines "$W/back.jsonl")
[[ -n $back_at ]] || back_at=inf
took=$(awk -v a="$back_at" -v b="${first_list:-0}" 'BEGIN { if (a == "inf") print "never"; else printf "%.2f", a - b }')
say "detector back: its first list at $first_list, the page's first own circles $took s later"
check "circles are back within 2 s of the detector's first list" \
  awk -v t="$took" 'BEGIN { exit !(t != "never" && t <= 2) }'
detection=$(web_look_figure "$W/back.jsonl" -1 detection)
check "the page says detection keeps up again (got '$detection')" test "$detection" = "keeping up"

pl_stop web 10 || fail "display_web did not stop at SIGTERM"
check "display_web stops with status 0 at SIGTERM" test "${PL_STATUS_OF[web]}" -eq 0
pl_stop_all
check "no process is left" e2e_check_no_leftovers
e2e_finish
