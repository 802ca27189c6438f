#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval, bash -c and awk texts expand later, on purpose
# display_web in headless Chromium beside a running pipeline on the sample
# video (its frames carry their number): the page shows each frame with the
# circles of that frame's own region list, and figures that change while it
# runs. Beyond loopback it does not start without a token file, nor with
# one that others may read; with one, every path answers 401 without the
# token, the page with it shows the picture, and the token is never in its
# output.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/web_lib.sh"
e2e_need_programs facedetect_host camera_host display_demo display_web pipeline_probe mark_video
web_need_browser
e2e_use_broker_and_display
W=$E2E_WORK
browser=$(dirname "$0")/web_browser.py
e2e_marked_video
e2e_start_probe
pl_start_pipeline "$W" 20 "$(pl_bin facedetect_host)" \
  -- "$(pl_bin camera_host)" --source "$W/marked.avi" --loop -- "$(pl_bin display_demo)"

# --- on loopback, without a token ---------------------------------------------
# Only frames with their lists (--unpaired-after-ms 0): every look must show
# its frame's own circles, and a busy machine may delay a list beyond the live
# view's wait (display_web_feed_test covers that).
web_start web "$W/display_web.log" --listen 127.0.0.1:0 --unpaired-after-ms 0
say "display_web serves $WEB_URL"
"$ZANTHIC_PYTHON" "$browser" "$WEB_URL" --out "$W/page" --count 8 --gap 0.5 >"$W/looks.jsonl" \
  || fail "Chromium could not look at the page"
with=$(web_check_looks "$W/looks.jsonl") || fail "the page showed a frame without its own circles"
say "$with of 8 looks at the page had circles, each on its own frame"
check "the page shows white circles on the faces" test "$with" -ge 3
first=$(web_look_figure "$W/looks.jsonl" 1 frames)
last=$(web_look_figure "$W/looks.jsonl" -1 frames)
fps=$(web_look_figure "$W/looks.jsonl" -1 fps)
age=$(web_look_figure "$W/looks.jsonl" -1 age)
say "the page's figures: frames shown $first, 3.5 s later $last; $fps frames/s; picture age $age"
check "the page's frame count goes up as it runs" test "$last" -gt "$first"
check "the page shows frames per second" at_least "$fps" 1 1
check "the page shows the picture's age" eval '[[ $age =~ ^[0-9]+\ ms$ ]]'

# --- beyond loopback -----------------------------------------------------------
# shellcheck disable=SC2034  # read by the eval of check
out=$("$(pl_bin display_web)" --listen 0.0.0.0:0 2>&1) && status=0 || status=$?
check "beyond loopback without --token-file: status 2" test "$status" -eq 2
check "... saying that a token file is needed" eval '[[ $out == *"give --token-file"* ]]'
token=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
printf '%s\n' "$token" >"$W/token"
chmod 644 "$W/token"
# shellcheck disable=SC2034  # read by the eval of check
out=$("$(pl_bin display_web)" --listen 0.0.0.0:0 --token-file "$W/token" 2>&1) && status=0 || status=$?
check "a token file others may read: status 2" test "$status" -eq 2
check "... saying chmod 600, not the token" eval '[[ $out == *"chmod 600"* && $out != *"$token"* ]]'
chmod 600 "$W/token"
web_start web2 "$W/display_web2.log" --listen 0.0.0.0:0 --token-file "$W/token" \
  --unpaired-after-ms 0
port=${WEB_URL##*:}; port=${port%/}
# An address of this machine that is not loopback, where there is one.
host=$(hostname -I 2>/dev/null | awk '{ print $1 }')
[[ -n $host ]] || { host=127.0.0.1; say "no address but loopback here: asking 127.0.0.1"; }
base="http://$host:$port/"
for path in "" status.json stream.mjpg favicon.ico no/such/path "?token=wrong" "status.json?token="; do
  code=$(web_code "$base$path")
  check "without the token, /$path answers 401 (got $code)" test "$code" = 401
done
check "with the token in the header, the page" test "$(web_code "$base" -H "Authorization: Bearer $token")" = 200
check "with ?token=, the figures" test "$(web_code "${base}status.json?token=$token")" = 200
"$ZANTHIC_PYTHON" "$browser" "$base?token=$token" --out "$W/token-page" --count 3 --gap 0.5 \
  >"$W/token-looks.jsonl" || fail "Chromium could not look at the page with the token"
with=$(web_check_looks "$W/token-looks.jsonl") || fail "the page with the token showed a frame without its own circles"
check "with the token, the page shows the picture with its circles" test "$with" -ge 1
check "with the token, the page's figures come" \
  test "$(web_look_figure "$W/token-looks.jsonl" -1 broker)" = connected
check "the token is in no output of display_web" \
  eval '! grep -qF -- "$token" "$W/display_web2.log" "$W/display_web.log"'

for name in web web2; do
  pl_stop "$name" 10 || fail "$name did not stop at SIGTERM"
  check "display_web ($name) stops with status 0 at SIGTERM" test "${PL_STATUS_OF[$name]}" -eq 0
done
e2e_quit
check "no process is left" e2e_check_no_leftovers
e2e_finish
