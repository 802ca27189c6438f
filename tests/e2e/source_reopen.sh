#!/usr/bin/env bash
# A camera on a real MJPEG-over-HTTP stream (Debian's ffmpeg), then one on a
# real RTSP stream (GStreamer's RTSP server), each of which drops for about
# 6 s and comes back: camera_host, never restarted, opens it again;
# frames reach the video topic within 5 s of the stream's return; /metrics
# shows zanthic_source_up 0 during the outage and 1 after, with one reopen;
# the console says once that the source is down and once that it is back,
# with no line per attempt. Then a camera whose stream accepts and never
# answers (a blocked open) still ends within 3 s of SIGTERM, with status 0,
# and under a watchdog it says WATCHDOG=1 while it retries, and nothing once
# its blocked calls pile up (a wedged capture). About 60 s.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
command -v ffmpeg >/dev/null || skip "no ffmpeg (scripts/setup installs it)"
e2e_need_programs camera_host pipeline_probe
e2e_use_broker
W=$E2E_WORK
SCRAPE=("$ZANTHIC_PYTHON" "$(dirname "$0")/scrape_metrics.py")
# A camera of this test's own, so that other cameras' frames do not count.
id=reopen-$$
video="vision.VideoTopic1.$id; {create: always, node: {type: topic}}"
faces="vision.FaceTopic1.$id; {create: always, node: {type: topic}}"

# ffmpeg serves one client, then ends: it is watched with ss, not connected to.
listening() { ss -Hltn "sport = :$1" | grep -q .; }
wait_listening() {
  local i
  for i in $(seq 1 100); do listening "$1" && return 0; sleep 0.1; done
  return 1
}
# start_http NAME / start_rtsp NAME: the stream of that kind, up once it listens.
start_http() {
  pl_spawn "$1" "$W/$1.log" ffmpeg -nostdin -loglevel error -re -stream_loop -1 \
    -i "$ZANTHIC_BUILD_DIR/share/sample.avi" -f mpjpeg -listen 1 "$http_url"
  wait_listening "$http_port"
}
start_rtsp() {
  pl_spawn "$1" "$W/$1.log" "$ZANTHIC_PYTHON" "$(dirname "$0")/rtsp_server.py" "$rtsp_port" cam
  wait_listening "$rtsp_port"
}
# metric NAME: its value at camera_host's /metrics now.
metric() {
  "${SCRAPE[@]}" "$metrics" | awk -v s="$1{program=\"camera_host\"}" '$1 == s { print $2 }'
}
# With a time-out of T s the attempts come about T, T + 0.6, T + 1.7 and
# T + 3.8 s after the cut: the return at 6 s falls well between two of them
# for T = 3 (HTTP) and T = 4 (RTSP, whose open takes about 1.5 s).

# Epoch time of the first frame on the video topic after time $1 (empty if none).
frame_after() { awk -v t="$1" '$2 == "video" && $1 > t { print $1; exit }' "$W/probe.log"; }

pl_spawn --notify probe "$W/probe.log" "$(pl_bin pipeline_probe)" --video-address "$video" --faces-address "$faces"
pl_wait_ready probe 20

# outage KIND URL TIMEOUT FRAME_MS: a camera on the stream of KIND (http or
# rtsp) at URL, with --source-timeout TIMEOUT and --frame-length FRAME_MS (the
# stream's own pace: a camera that reads slower than its stream falls behind
# it); the stream is stopped for 6 s and started again.
outage() {
  local kind=$1 url=$2 timeout=$3 frame_ms=$4 camera=camera_$1 log=$W/camera_host_$1.log
  say "--- $kind: $url"
  "start_$kind" "${kind}1" || fail "the $kind stream does not listen"
  pl_spawn "$camera" "$log" "$(pl_bin camera_host)" --source "$url" --source-id "$id" \
    --start-now --metrics 0 --source-timeout "$timeout" --frame-length "$frame_ms" --status-interval 1
  pl_wait_line "$camera" 'metrics at http' 20
  metrics=$(e2e_metrics_url "$camera")
  local camera_pid
  camera_pid=$(pl_pid "$camera")
  local began
  began=$(now)
  local first=
  for i in $(seq 1 200); do
    first=$(frame_after "$began")
    [[ -n $first ]] && break
    sleep 0.1
  done
  [[ -n $first ]] || fail "$kind: no frame on the video topic"
  sleep 2
  check "$kind: the source is up before the cut" test "$(metric zanthic_source_up)" = 1
  check "$kind: ... and has not been reopened" test "$(metric zanthic_source_reopens_total)" = 0

  pl_stop "${kind}1" 5
  local cut
  cut=$(now)
  say "$kind: stream stopped"
  # Until shortly before the stream returns (a stream that just goes quiet
  # is found down only after the time-out).
  local up=1
  while awk -v c="$cut" -v n="$(now)" 'BEGIN { exit !(n < c + 5.8) }'; do
    up=$(metric zanthic_source_up)
    [[ $up == 0 ]] && break
    sleep 0.1
  done
  check "$kind: zanthic_source_up is 0 during the outage" test "$up" = 0
  sleep "$(awk -v c="$cut" -v n="$(now)" 'BEGIN { d = c + 6 - n; print (d > 0 ? d : 0) }')"
  "start_$kind" "${kind}2" || fail "the $kind stream does not listen again"
  local back
  back=$(now)
  say "$kind: stream back after $(awk -v a="$cut" -v b="$back" 'BEGIN { printf "%.1f", b - a }') s"
  first=
  for i in $(seq 1 100); do
    first=$(frame_after "$back")
    [[ -n $first ]] && break
    sleep 0.1
  done
  local delay
  delay=$(awk -v a="$back" -v b="${first:-0}" 'BEGIN { printf "%.1f", b - a }')
  say "$kind: first frame on the video topic ${delay} s after the stream's return"
  check "$kind: frames reach the video topic within 5 s of the stream's return" \
    awk -v f="${first:-0}" -v b="$back" 'BEGIN { exit !(f > 0 && f - b <= 5) }'
  sleep 1
  local reopens
  up=$(metric zanthic_source_up); reopens=$(metric zanthic_source_reopens_total)
  say "$kind: zanthic_source_up $up, zanthic_source_reopens_total $reopens"
  check "$kind: zanthic_source_up is 1 after it" test "$up" = 1
  check "$kind: zanthic_source_reopens_total counts one reopen" test "$reopens" = 1
  check "$kind: camera_host was not restarted" test "$(pl_pid "$camera")" = "$camera_pid"
  check "$kind: one line says the source is down" test "$(grep -c 'opening it again' "$log")" -eq 1
  check "$kind: one line says it is back" test "$(grep -c 'frames from .* again after' "$log")" -eq 1
  check "$kind: no line per attempt (the libraries are quiet while it is down)" \
    test "$(grep -cE 'Connection refused|GStreamer warning' "$log")" -eq 0
  check "$kind: the status lines say since when the source was down" grep -q 'source down since ' "$log"
  pl_stop "$camera" 10 || fail "$kind: camera_host did not stop at SIGTERM"
  check "$kind: camera_host stops with status 0" test "${PL_STATUS_OF[$camera]}" -eq 0
  pl_stop "${kind}2" 5
}

http_port=$(free_port)
http_url=http://127.0.0.1:$http_port/cam
outage http "$http_url" 3 100
if "$ZANTHIC_PYTHON" -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null; then
  rtsp_port=$(free_port)
  outage rtsp "rtsp://127.0.0.1:$rtsp_port/cam" 4 40
else
  fail "no GStreamer RTSP server for Python (scripts/setup installs gir1.2-gst-rtsp-server-1.0)"
fi

# A stream that takes the connection and never answers: the open blocks in FFmpeg.
silent_port=$(free_port)
pl_spawn silent "$W/silent.log" "$ZANTHIC_PYTHON" -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64); time.sleep(120)' "$silent_port"
for i in $(seq 1 50); do listening "$silent_port" && break; sleep 0.1; done
pl_spawn blocked "$W/blocked.log" "$(pl_bin camera_host)" --source "http://127.0.0.1:$silent_port/cam" \
  --source-id "$id" --start-now --source-timeout 30
pl_wait_line blocked 'starting without waiting for START' 20
sleep 2
check "its open is still under way" test "$(grep -c 'took longer' "$W/blocked.log")" -eq 0
sent=$(now)
pl_stop blocked 10 || fail "camera_host with a blocked open did not stop at SIGTERM"
took=$(awk -v a="$sent" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
check "camera_host with a blocked open ends ${took} s after SIGTERM, within 3 s" \
  awk -v t="$took" 'BEGIN { exit !(t <= 3) }'
check "... with status 0" test "${PL_STATUS_OF[blocked]}" -eq 0
check "... closing by itself, not through the time limit of a stop" \
  bash -c "! grep -q 'did not let go' '$W/blocked.log'"
# Under a unit's watchdog: while every attempt blocks (each given up after
# 1 s), the host says WATCHDOG=1; once four blocked calls are stuck in FFmpeg
# and no new attempt can start (about 12 s in), it says nothing more once
# that has lasted the time-out + a frame + 5 s (about 18 s in), which
# restarts a unit; FFmpeg gives the first of them up itself after 30 s.
pl_spawn notify "$W/notify.log" "$ZANTHIC_PYTHON" -u -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(sys.argv[1])
start = time.monotonic()
while True:
    for line in s.recv(4096).decode().splitlines():
        print(f"{time.monotonic() - start:.1f} {line}")' "$W/notify.sock"
for i in $(seq 1 50); do [[ -S $W/notify.sock ]] && break; sleep 0.1; done
NOTIFY_SOCKET=$W/notify.sock WATCHDOG_USEC=4000000 pl_spawn wedged "$W/wedged.log" \
  "$(pl_bin camera_host)" --source "http://127.0.0.1:$silent_port/cam" --source-id "$id" \
  --start-now --source-timeout 1 --frame-length 100
sleep 24
# watchdog_between A B: WATCHDOG=1 messages between A and B s after the start
# (notify.log lines: "<stamp> <seconds since start> <message line>").
watchdog_between() { awk -v a="$1" -v b="$2" '$3 == "WATCHDOG=1" && $2 >= a && $2 < b' "$W/notify.log" | wc -l; }
say "WATCHDOG=1: $(watchdog_between 0 10) in the first 10 s, $(watchdog_between 20 24) from 20 to 24 s"
check "WATCHDOG=1 while the reopens go on" test "$(watchdog_between 0 10)" -ge 5
check "no WATCHDOG=1 once the capture is wedged" test "$(watchdog_between 20 24)" -eq 0
check "the status says since when the source is down" grep -q 'STATUS=source down since ' "$W/notify.log"
check "the log says the calls are stuck" grep -q 'are stuck; no new attempt' "$W/wedged.log"
pl_stop wedged 10 || fail "the wedged camera_host did not stop at SIGTERM"
check "... and it still ends with status 0 at SIGTERM" test "${PL_STATUS_OF[wedged]}" -eq 0
pl_stop_all
check "no process is left" e2e_check_no_leftovers
e2e_finish
