# shellcheck shell=bash
# Shared by the end-to-end tests: sourced first, it loads the script helpers,
# makes a private work folder and, on exit, stops everything the test
# started and checks that no process of it is left.
set -euo pipefail
E2E_NAME=$(basename "$0" .sh)
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
  echo "usage: tests/e2e/$E2E_NAME.sh [--help]"
  echo "environment: ZANTHIC_BUILD_DIR (default build); ZANTHIC_BROKER and ZANTHIC_CONNECTION_OPTIONS_FILE"
  echo "(default: a private broker); DISPLAY (default: a private Xvfb)"
  exit 0
fi
[[ $# -eq 0 ]] || { echo "usage: tests/e2e/$E2E_NAME.sh [--help]" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/pipeline.sh"
# The checks compute with the logs' times and compare them with date's and
# the probes' own: seconds since the epoch, whatever the caller's shell set.
PL_LOG_TIMES=epoch
cd "$ZANTHIC_ROOT"
E2E_WORK=$(mktemp -d "/tmp/zanthic-$E2E_NAME.XXXXXX")
# Every process the test starts inherits this mark, so that leftovers can be
# found however they were started.
export ZANTHIC_E2E_MARK=$E2E_WORK
E2E_CLEANUPS=()
E2E_FAILED=0

say() { echo "[$E2E_NAME] $*"; }
fail() { echo "[$E2E_NAME] FAIL: $*" >&2; E2E_FAILED=1; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else fail "$what"; fi; }
skip() { echo "[$E2E_NAME] SKIP: $*"; exit 77; }

# Processes (other than this shell) that carry this test's mark.
e2e_marked_pids() {
  local f pid
  for f in /proc/[0-9]*/environ; do
    pid=${f#/proc/}; pid=${pid%/environ}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
    if tr '\0' '\n' 2>/dev/null <"$f" | grep -qxF "ZANTHIC_E2E_MARK=$E2E_WORK"; then echo "$pid"; fi
  done
}

# Fails, naming them, if processes of this test other than the shell's own
# log readers, its X server and Erlang's port mapper still run.
e2e_check_no_leftovers() {
  local left='' i
  if [[ -n ${E2E_BROKER_DIR:-} ]]; then pl_broker_stop "$E2E_BROKER_DIR" >/dev/null 2>&1; fi
  for i in $(seq 1 30); do
    left=$(e2e_marked_pids | while read -r p; do
      [[ $(ps -o ppid= -p "$p" 2>/dev/null | tr -d ' ') == "$$" ]] && continue
      [[ $p == "${XVFB_PID:-}" ]] && continue
      # Erlang's port mapper is one daemon per host (or namespace) for all nodes.
      [[ $(cat "/proc/$p/comm" 2>/dev/null) == epmd ]] && continue
      echo "$p"; done)
    [[ -z $left ]] && return 0
    sleep 0.2
  done
  for p in $left; do echo "left running: $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" >&2; done
  return 1
}

e2e_on_exit() {
  local status=$?
  trap - EXIT
  set +e
  pl_stop_all
  local c
  for (( c = ${#E2E_CLEANUPS[@]} - 1; c >= 0; c-- )); do eval "${E2E_CLEANUPS[c]}"; done
  if [[ $status == 0 && $E2E_FAILED == 0 ]]; then
    rm -rf "$E2E_WORK"
  else
    echo "[$E2E_NAME] logs kept in $E2E_WORK" >&2
    for f in "$E2E_WORK"/*.log; do [[ -s $f ]] && { echo "--- $f (last lines)"; tail -n 15 "$f"; }; done >&2
  fi
  exit $status
}
trap e2e_on_exit EXIT
trap 'exit 130' INT TERM

# Ends the test with the verdict of the checks so far.
e2e_finish() {
  if [[ $E2E_FAILED != 0 ]]; then say "FAILED"; exit 1; fi
  say "passed"
  exit 0
}

# The shared test broker from scripts/test's environment, or a private one
# for a run by hand.
e2e_use_broker() {
  if [[ -n ${ZANTHIC_BROKER:-} && -n ${ZANTHIC_CONNECTION_OPTIONS_FILE:-} ]]; then return 0; fi
  say "no ZANTHIC_BROKER: starting a private broker"
  e2e_private_broker
}

# A node of this test's own (for tests that restart it, or runs by hand).
e2e_private_broker() {
  E2E_BROKER_DIR=$E2E_WORK/broker
  E2E_BROKER_PORT=$(free_port)
  E2E_CLEANUPS+=("pl_broker_stop '$E2E_BROKER_DIR' >/dev/null 2>&1")
  pl_broker_start "$E2E_BROKER_DIR" "$E2E_BROKER_PORT" >/dev/null
}

e2e_use_display() {
  if [[ -n ${DISPLAY:-} ]]; then return 0; fi
  start_xvfb
  E2E_CLEANUPS+=("stop_xvfb")
}

# The usual set-up of a pipeline test: the shared broker, with START commands
# left by other tests drained, and a display.
e2e_use_broker_and_display() {
  e2e_use_broker
  e2e_use_display
  e2e_drain_command_queues
}

e2e_need_programs() {
  local p
  for p in "$@"; do [[ -x $(pl_bin "$p") ]] || { echo "[$E2E_NAME] $(pl_bin "$p") is not built" >&2; exit 1; }; done
}

# Empties the system's command queues so that START commands left by other
# tests cannot start the hosts early.
e2e_drain_command_queues() {
  e2e_need_programs aq_drain
  "$(pl_bin aq_drain)" --command-queues >/dev/null
}

# display_demo reads q from a fifo that stays open until e2e_send_q.
e2e_start_display_demo() {
  pl_start_display "$E2E_WORK/display.stdin" "$E2E_WORK/display_demo.log" "$(pl_bin display_demo)" "$@"
}
e2e_send_q() { pl_send_q; }

# Numbers from the probes' logs: "faces" lines that have at least MIN regions.
e2e_count_lists() { awk -v min="${2:-0}" '$2 == "faces" && $4 != "undecodable" && $4 + 0 >= min' "$1" | wc -l; }
e2e_count_images() { awk '$2 == "video" && $4 != "undecodable"' "$1" | wc -l; }
# Last "shown N frames" count of a display_probe log.
# e2e_metrics_url NAME: the /metrics address that program NAME (started with
# --metrics) printed.
e2e_metrics_url() { grep -oE "metrics at http://[^ ]+" "$(pl_log "$1")" | head -n 1 | cut -d' ' -f3; }
e2e_shown() { grep -oE 'shown [0-9]+ frames' "$1" | tail -n 1 | grep -oE '[0-9]+' || echo 0; }

# The watcher of both topics, subscribed before anything is published.
e2e_start_probe() {
  pl_spawn --notify probe "$E2E_WORK/probe.log" "$(pl_bin pipeline_probe)"
  pl_wait_ready probe 20
}

# A copy of the sample video whose frames carry their number, in $E2E_WORK/marked.avi.
e2e_marked_video() {
  "$(pl_bin mark_video)" --in "$ZANTHIC_BUILD_DIR/share/sample.avi" --out "$E2E_WORK/marked.avi" >/dev/null
}

# Starts the probes, both hosts and display_demo, and waits until START has
# reached both hosts. Extra arguments go to camera_host.
e2e_start_pipeline() {
  e2e_start_probe
  pl_start_pipeline "$E2E_WORK" 20 "$(pl_bin facedetect_host)" \
    -- "$(pl_bin camera_host)" --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop --status-interval 1 "$@" \
    -- "$(pl_bin display_demo)"
  pl_spawn --notify shown "$E2E_WORK/display_probe.log" "$(pl_bin display_probe)" --window-name Display --interval 1
  pl_wait_ready shown 20
}

# e2e_check_faces_shown WITH_FACES SHOWN PNG: the checks of a pipeline that
# ran for a while: region lists with faces (WITH_FACES of them) published,
# frames (SHOWN) shown, and white circles over the faces in the screenshot PNG.
e2e_check_faces_shown() {
  check "region lists with faces are published" test "$1" -ge 10
  check "the display shows frames" test "$2" -ge 10
  check "the Display window shows white circles over the faces" \
    "$ZANTHIC_PYTHON" "$(dirname "${BASH_SOURCE[0]}")/check_circles.py" "$3" "$E2E_WORK/probe.log"
}

# Messages per second in a probe log between two epoch times: KIND is video or faces.
e2e_rate() {
  awk -v k="$2" -v a="$3" -v b="$4" '$2 == k && $4 != "undecodable" && $3 >= a && $3 < b { n++ }
    END { printf "%.1f\n", n / (b - a) }' "$1"
}
# Frames shown per second between two epoch times, from display_probe's lines.
e2e_shown_rate() {
  awk -v a="$2" -v b="$3" '$2 == "shown" && $4 == "frames" {
      if ($1 <= a) { n0 = $3; t0 = $1 } if ($1 <= b) { n1 = $3; t1 = $1 } }
    END { if (t1 > t0) printf "%.1f\n", (n1 - n0) / (t1 - t0); else print "0" }' "$1"
}
now() { date +%s.%N; }
# Succeeds when a >= f * b for decimal numbers.
at_least() { awk -v a="$1" -v f="$2" -v b="$3" 'BEGIN { exit !(a >= f * b) }'; }

# Ends a run as an operator does: q to display_demo, SIGTERM to the hosts;
# each must end by itself with status 0. Then stops whatever else runs.
e2e_quit() {
  e2e_send_q
  if pl_wait_exit display 10; then
    check "q ends display_demo with status 0" test "${PL_STATUS_OF[display]}" -eq 0
  else
    fail "display_demo did not end within 10 s of q"
  fi
  local name
  for name in camera facedetect facedetect2; do
    pl_alive "$name" || continue
    pl_stop "$name" 10 || fail "$name did not stop at SIGTERM"
    check "$name stops with status 0 at SIGTERM" test "${PL_STATUS_OF[$name]}" -eq 0
  done
  pl_stop_all
}

# "NAME MESSAGES CONSUMERS" of every queue on the broker the test uses.
e2e_broker_queues() {
  ZANTHIC_BROKER_DIR=${E2E_BROKER_DIR:-${ZANTHIC_BROKER_DIR:-}} "$ZANTHIC_ROOT/scripts/broker" queues
}

# e2e_snapshot NAME: a screenshot of the Display window in $E2E_WORK/NAME.png;
# prints the epoch time it was taken (after the capture).
e2e_snapshot() {
  "$(pl_bin x11_snapshot)" --window-name Display --out "$E2E_WORK/$1.png" --timeout-ms "${2:-5000}" >/dev/null 2>&1 || return 1
  now
}

# e2e_check_own_circles NAME...: each screenshot (taken by e2e_snapshot) shows
# its frame with the circles of that frame's own region list (from the probe
# log E2E_PROBE_LOG, default $E2E_WORK/probe.log). Prints how many
# of them had circles to check; fails (saying why on stderr) if one does not.
e2e_check_own_circles() {
  local name t with=0 out bad=0
  for name in "$@"; do
    t=$(cat "$E2E_WORK/$name.t")
    if out=$("$ZANTHIC_PYTHON" "$(dirname "${BASH_SOURCE[0]}")/frame_circles.py" \
        "$E2E_WORK/$name.png" "${E2E_PROBE_LOG:-$E2E_WORK/probe.log}" --at "$t" 2>&1); then
      [[ $out == *" 0 circles"* ]] || with=$(( with + 1 ))
    else
      echo "[$E2E_NAME] $out" >&2
      bad=1
    fi
    echo "$out" >>"$E2E_WORK/circles.txt"
  done
  echo "$with"
  return $bad
}

# e2e_take_snapshots PREFIX COUNT GAP: COUNT screenshots GAP seconds apart,
# named PREFIX-1..COUNT, each with its time in PREFIX-i.t.
e2e_take_snapshots() {
  local i
  for i in $(seq 1 "$2"); do
    e2e_snapshot "$1-$i" >"$E2E_WORK/$1-$i.t" || fail "no screenshot $1-$i of the Display window"
    sleep "$3"
  done
}
