# shellcheck shell=bash
# Starting, watching and stopping the pipeline's processes, for scripts/demo,
# the end-to-end tests and the performance report. Sourced after common.sh.
#
# Every process started with pl_spawn writes its output, one time-stamped
# line each ("<time> <line>"), to its own log, and is stopped by
# pl_stop / pl_stop_all by its pid only. PL_LOG_TIMES chooses the time:
# "epoch" (the default: seconds since the epoch, 1798964305.163, for the
# scripts that compute with the times) or "iso" (local time, ISO 8601 with
# milliseconds and the offset from UTC, 2027-01-03T15:11:46.163+01:00, for
# logs that people read).

PL_NAMES=()
declare -A PL_PID_OF=() PL_LOG_OF=() PL_STATUS_OF=() PL_NOTIFY_OF=() PL_NOTIFY_SOCKET_OF=()
PL_NOTIFY_DIRS=()

pl_bin() { echo "$ZANTHIC_BUILD_DIR/bin/$1"; }

# Prefixes each line with the wall-clock time it was read (PL_LOG_TIMES),
# flushing each line.
pl_stamp() {
  case ${PL_LOG_TIMES:-epoch} in
    iso)
      perl -MTime::HiRes=time -MPOSIX=strftime -ne 'BEGIN { $| = 1 }
        my $t = time; my @local = localtime int $t;
        (my $offset = strftime("%z", @local)) =~ s/(\d\d)$/:$1/;
        printf "%s.%03d%s %s", strftime("%Y-%m-%dT%H:%M:%S", @local), ($t - int $t) * 1000, $offset, $_' ;;
    *) perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%.3f %s", time, $_' ;;
  esac
}

# pl_spawn [--stdin FILE] [--notify] NAME LOG command...: starts command in
# the background. With --notify it gets a NOTIFY_SOCKET of its own (see
# pl_serve_notify), so that pl_wait_ready and pl_wait_running can follow it.
pl_spawn() {
  local stdin=/dev/null notify=0
  if [[ $1 == --stdin ]]; then stdin=$2; shift 2; fi
  if [[ $1 == --notify ]]; then notify=1; shift; fi
  local name=$1 log=$2; shift 2
  if (( notify )); then
    pl_serve_notify "$name" "$log" || return 1
    NOTIFY_SOCKET=${PL_NOTIFY_SOCKET_OF[$name]} stdbuf -oL -eL "$@" <"$stdin" > >(pl_stamp >"$log") 2>&1 &
  else
    stdbuf -oL -eL "$@" <"$stdin" > >(pl_stamp >"$log") 2>&1 &
  fi
  PL_PID_OF[$name]=$!
  PL_LOG_OF[$name]=$log
  PL_NAMES+=("$name")
}

# pl_serve_notify NAME LOG: a notify socket for NAME, served by
# notify_socket.py (itself started as NAME.notify), which writes NAME's
# notifications to LOG's name with .notify for .log. It is stopped with NAME
# (pl_stop, pl_wait_exit, pl_stop_all).
pl_serve_notify() {
  local name=$1 base=${2%.log}
  if pl_alive "$name.notify"; then  # NAME ended without pl_stop: its socket stays
    : >"${PL_NOTIFY_OF[$name]}"
    return 0
  fi
  local sock=$base.sock out=$base.notify
  # A unix socket's path has room for 107 bytes.
  if (( ${#sock} > 100 )); then
    PL_NOTIFY_DIRS+=("$(mktemp -d /tmp/zanthic-notify.XXXXXX)")
    sock=${PL_NOTIFY_DIRS[-1]}/notify.sock
  fi
  : >"$out"
  PL_NOTIFY_OF[$name]=$out
  PL_NOTIFY_SOCKET_OF[$name]=$sock
  rm -f "$sock"
  pl_spawn "$name.notify" "$base.notify.log" "$ZANTHIC_PYTHON" "$ZANTHIC_ROOT/scripts/lib/notify_socket.py" "$sock" "$out"
  local i
  for (( i = 0; i < 100; i++ )); do
    [[ -S $sock ]] && return 0
    pl_alive "$name.notify" || break
    sleep 0.05
  done
  echo "no notify socket for $name at $sock:" >&2
  tail -n 5 "$base.notify.log" >&2
  return 1
}

pl_pid() { echo "${PL_PID_OF[$1]:-}"; }
pl_log() { echo "${PL_LOG_OF[$1]}"; }
pl_alive() { local pid=${PL_PID_OF[$1]:-}; [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; }

# pl_wait_until NAME SECONDS WHAT command...: runs command every 0.1 s until
# it succeeds. Fails, saying that NAME gave no WHAT and showing its log, when
# the time is up or NAME has ended.
pl_wait_until() {
  local name=$1 seconds=$2 what=$3; shift 3
  local log=${PL_LOG_OF[$name]}
  local deadline=$(( $(date +%s%N) + seconds * 1000000000 ))
  while (( $(date +%s%N) < deadline )); do
    "$@" && return 0
    if ! pl_alive "$name"; then
      sleep 0.2  # let the last lines reach the log
      "$@" && return 0
      echo "$name ended with no $what; its log:" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$name gave no $what within ${seconds}s; its log:" >&2
  tail -n 20 "$log" >&2
  return 1
}

# pl_wait_line NAME REGEX SECONDS: waits until NAME's log has a line matching
# REGEX (grep -E). For what a test checks in the text itself; readiness is
# pl_wait_ready's.
pl_wait_line() { pl_wait_until "$1" "$3" "line /$2/" grep -qE -- "$2" "${PL_LOG_OF[$1]}"; }

# Succeeds once the notifications in FILE (notify_socket.py's) have READY=1.
pl_notified_ready() { grep -qx 'READY=1' "$1" 2>/dev/null; }
# Succeeds once the notifications in FILE have a status after the one that
# came with READY=1: a host sends it once its service runs (after START, or
# at once with --start-now).
pl_notified_running() {
  awk 'BEGIN { RS = "" } /(^|\n)READY=1(\n|$)/ { ready = 1; next }
    ready && /(^|\n)STATUS=/ { found = 1 } END { exit !found }' "$1" 2>/dev/null
}

# pl_wait_ready NAME SECONDS: waits for READY=1 from NAME (started with
# pl_spawn --notify): a host waits for START (or runs, with --start-now),
# pipeline_probe has subscribed to both topics, aq_record records,
# display_probe watches its window.
pl_wait_ready() { pl_wait_until "$1" "$2" "READY=1 on its notify socket" pl_notified_ready "${PL_NOTIFY_OF[$1]}"; }
# pl_wait_running NAME SECONDS: waits until host NAME (started with
# pl_spawn --notify) runs its service.
pl_wait_running() {
  pl_wait_until "$1" "$2" "running status on its notify socket" pl_notified_running "${PL_NOTIFY_OF[$1]}"
}

# Time stamp of the first line of NAME's log matching REGEX (empty if none).
# Stamps of one format compare as text in time order (the ISO ones within
# one offset from UTC), so awk's < orders them either way.
pl_line_time() { grep -E -- "$2" "${PL_LOG_OF[$1]}" 2>/dev/null | head -n 1 | cut -d' ' -f1; }

# pl_stop NAME [SECONDS]: SIGTERM, then SIGKILL after SECONDS (default 10).
# Records the exit status in PL_STATUS_OF[NAME]; returns 1 if it had to kill.
pl_stop() {
  local name=$1 seconds=${2:-10} pid=${PL_PID_OF[$1]:-} killed=0 status=0
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  local waited=0
  while kill -0 "$pid" 2>/dev/null && (( waited < seconds * 10 )); do sleep 0.1; waited=$(( waited + 1 )); done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$name (pid $pid) did not stop within ${seconds}s; its threads, then killing it:" >&2
    if command -v gdb >/dev/null; then
      timeout 30 gdb -batch -p "$pid" -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)' | head -n 80 >&2 || true
    fi
    kill -KILL "$pid" 2>/dev/null || true
    killed=1
  fi
  wait "$pid" 2>/dev/null || status=$?
  PL_STATUS_OF[$name]=$status
  PL_PID_OF[$name]=
  pl_stop_notify "$name"
  return $killed
}

# pl_wait_exit NAME SECONDS: waits for NAME to end by itself and records its
# status; fails (leaving it running) when the time is up.
pl_wait_exit() {
  local name=$1 seconds=$2 pid=${PL_PID_OF[$1]:-} status=0 waited=0
  [[ -n $pid ]] || return 0
  while kill -0 "$pid" 2>/dev/null && (( waited < seconds * 10 )); do sleep 0.1; waited=$(( waited + 1 )); done
  kill -0 "$pid" 2>/dev/null && return 1
  wait "$pid" 2>/dev/null || status=$?
  # shellcheck disable=SC2034  # for the scripts that source this
  PL_STATUS_OF[$name]=$status
  PL_PID_OF[$name]=
  pl_stop_notify "$name"
}

# Stops the notify socket of NAME (if it has one) once NAME has ended.
pl_stop_notify() {
  if pl_alive "$1.notify"; then pl_stop "$1.notify" 5 || true; fi
}

# Stops everything pl_spawn started that still runs, newest first.
pl_stop_all() {
  local i
  for (( i = ${#PL_NAMES[@]} - 1; i >= 0; i-- )); do
    pl_alive "${PL_NAMES[i]}" && { pl_stop "${PL_NAMES[i]}" || true; }
  done
  (( ${#PL_NOTIFY_DIRS[@]} == 0 )) || rm -rf "${PL_NOTIFY_DIRS[@]}"
  PL_NOTIFY_DIRS=()
  return 0
}

# Fails, naming them, if processes started here are still alive.
pl_check_none_left() {
  local name left=0
  for name in "${PL_NAMES[@]}"; do
    if pl_alive "$name"; then echo "still running: $name (pid ${PL_PID_OF[$name]})" >&2; left=1; fi
  done
  return $left
}

# --- the start sequence ------------------------------------------------------
# facedetect_host first, then camera_host, each started up to its "waiting
# for START"; then display_demo, which sends START to both; the run is on
# once START has reached both hosts.

# pl_start_host NAME LOG SECONDS command...: starts a host and waits up to
# SECONDS for it to wait for START.
pl_start_host() {
  local name=$1 log=$2 seconds=$3; shift 3
  pl_spawn --notify "$name" "$log" "$@"
  pl_wait_ready "$name" "$seconds"
}

# pl_start_display FIFO LOG command...: starts display_demo as "display".
# It ends at q or at the end of its input, so its input is the fifo FIFO,
# held open on file descriptor 7 until pl_send_q or pl_close_display_input.
PL_DISPLAY_FIFO=
pl_start_display() {
  local fifo=$1 log=$2; shift 2
  rm -f "$fifo"
  mkfifo "$fifo"
  exec 7<>"$fifo"
  PL_DISPLAY_FIFO=$fifo
  pl_spawn --stdin "$fifo" display "$log" "$@"
}
pl_send_q() { printf q >&7; }
# Closes display_demo's input (it then ends) and removes the fifo.
pl_close_display_input() {
  [[ -n $PL_DISPLAY_FIFO ]] || return 0
  exec 7>&-
  rm -f "$PL_DISPLAY_FIFO"
  PL_DISPLAY_FIFO=
}

# pl_wait_started SECONDS NAME...: waits until each host runs its service.
pl_wait_started() {
  local seconds=$1 name; shift
  for name in "$@"; do pl_wait_running "$name" "$seconds" || return 1; done
}

# pl_start_pipeline DIR SECONDS FACEDETECT... -- CAMERA... -- DISPLAY...:
# the whole sequence with the three commands given, logs in
# DIR/facedetect_host.log, DIR/camera_host.log and DIR/display_demo.log,
# display_demo's input DIR/display.stdin; SECONDS for each wait.
pl_start_pipeline() {
  local dir=$1 seconds=$2; shift 2
  local -a facedetect_command=() camera_command=()
  while (( $# )) && [[ $1 != -- ]]; do facedetect_command+=("$1"); shift; done
  (( $# )) && shift
  while (( $# )) && [[ $1 != -- ]]; do camera_command+=("$1"); shift; done
  (( $# )) && shift
  if (( ${#facedetect_command[@]} == 0 || ${#camera_command[@]} == 0 || $# == 0 )); then
    echo "usage: pl_start_pipeline DIR SECONDS FACEDETECT... -- CAMERA... -- DISPLAY..." >&2
    return 2
  fi
  pl_start_host facedetect "$dir/facedetect_host.log" "$seconds" "${facedetect_command[@]}" || return 1
  pl_start_host camera "$dir/camera_host.log" "$seconds" "${camera_command[@]}" || return 1
  pl_start_display "$dir/display.stdin" "$dir/display_demo.log" "$@"
  pl_wait_started "$seconds" facedetect camera
}

# pl_broker_start DIR PORT: a local node of our own; exports its settings.
pl_broker_start() {
  ZANTHIC_BROKER_DIR=$1 ZANTHIC_BROKER_PORT=$2 "$ZANTHIC_ROOT/scripts/broker" start
  eval "$(ZANTHIC_BROKER_DIR=$1 ZANTHIC_BROKER_PORT=$2 "$ZANTHIC_ROOT/scripts/broker" env)"
}
pl_broker_stop() { ZANTHIC_BROKER_DIR=$1 "$ZANTHIC_ROOT/scripts/broker" stop; }

# The rate in the last progress line of NAME's log that matches REGEX, e.g.
# "published 120 frames (9.9/s)" gives 9.9; "-" before the first such line.
pl_last_rate() {
  local line
  line=$(grep -E -- "$2" "${PL_LOG_OF[$1]:-/dev/null}" 2>/dev/null | tail -n 1)
  if [[ $line =~ \(([0-9.]+)/s\) ]]; then echo "${BASH_REMATCH[1]}"; else echo "-"; fi
}

# The picture age in the last status line of NAME's log that matches REGEX,
# e.g. "shown 120 frames (9.9/s), age p50 40 ms, p95 52 ms" gives
# "p50 40 ms, p95 52 ms"; "-" before the first such line.
pl_last_age() {
  local line
  line=$(grep -E -- "$2" "${PL_LOG_OF[$1]:-/dev/null}" 2>/dev/null | tail -n 1)
  if [[ $line =~ age\ (p50\ [0-9]+\ ms,\ p95\ [0-9]+\ ms) ]]; then echo "${BASH_REMATCH[1]}"; else echo "-"; fi
}

# Seconds processor CORE has been busy (not idle, not waiting for I/O) so
# far, whatever ran on it.
pl_core_busy_seconds() {
  awk -v c="cpu$1" -v hz="$(getconf CLK_TCK)" '$1 == c {
      t = 0; for (i = 2; i <= NF; i++) t += $i; printf "%.2f\n", (t - $5 - $6) / hz }' /proc/stat
}

# Total CPU seconds (user + system) a process has used so far.
pl_cpu_seconds() {
  local pid=$1 stat
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  local -a f
  read -r -a f <<<"$stat"
  awk -v t=$(( f[11] + f[12] )) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f\n", t / hz }'
}

# Resident set size of a process in KiB.
pl_rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
