# shellcheck shell=bash
# Shared by the scripts: repository root, build folder, timing and Xvfb.
# Sourced, not run.
ZANTHIC_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ZANTHIC_BUILD_DIR=${ZANTHIC_BUILD_DIR:-build}
case "$ZANTHIC_BUILD_DIR" in /*) ;; *) ZANTHIC_BUILD_DIR="$ZANTHIC_ROOT/$ZANTHIC_BUILD_DIR" ;; esac
ZANTHIC_PYTHON=/usr/bin/python3
# OpenCV may bring in OpenBLAS, whose threads spin on every core as a program
# loads; nothing here uses BLAS threads, so every program started from the
# scripts gets one.
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}

step_started=0
step() {
  local now=$SECONDS
  if (( step_started > 0 )); then echo "   ... took $(( now - step_started_at ))s"; fi
  step_started=1; step_started_at=$now
  echo "==> $*"
}
step_done() { if (( step_started > 0 )); then echo "   ... took $(( SECONDS - step_started_at ))s"; step_started=0; fi; }

# Configures and builds one build folder: zanthic_build DIR [cmake args...]
# (ZANTHIC_BUILD_JOBS parallel jobs, default all processors). Errors and
# warnings are shown as they come, the percentage done every 15 s; the whole
# output is in DIR/build.log.
zanthic_build() {
  local dir=$1 status=0; shift
  mkdir -p "$dir"
  echo "   configuring (log: $dir/configure.log)"
  cmake -S "$ZANTHIC_ROOT" -B "$dir" "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  echo "   building with ${ZANTHIC_BUILD_JOBS:-$(nproc)} jobs (log: $dir/build.log)"
  cmake --build "$dir" -j "${ZANTHIC_BUILD_JOBS:-$(nproc)}" 2>&1 | tee "$dir/build.log" | zanthic_build_progress || status=$?
  if [[ $status != 0 ]]; then echo "   the build failed (log: $dir/build.log)"; return 1; fi
  echo "   built"
}

# Reads a build's output: prints its errors and warnings, and every 15 s the
# last percentage it reported (a silent link still gets its line).
zanthic_build_progress() {
  local line='' part percent='' started=$SECONDS shown_at=$SECONDS
  while :; do
    if IFS= read -r -t 5 part; then
      line+=$part
      [[ $line =~ ^\[\ *([0-9]+)%\] ]] && percent=${BASH_REMATCH[1]}
      [[ $line =~ error:|warning:|Error\ [0-9] ]] && echo "$line"
      line=''
    elif (( $? <= 128 )); then
      break
    else
      line+=$part  # a timeout keeps the part of a line read so far
    fi
    if (( SECONDS - shown_at >= 15 )); then
      echo "   ${percent:-0} % built after $(( SECONDS - started )) s"
      shown_at=$SECONDS
    fi
  done
}

# The processors this process may run on, one a line in ascending order (a
# cpuset or taskset may leave out any of them, so nproc's count names none).
allowed_cpus() {
  local list part
  list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
  for part in ${list//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done | sort -n
}

# A free port of loopback, below the kernel's range for outgoing connections
# so that no program's connection takes it before a server of ours binds it.
free_port() { "$ZANTHIC_PYTHON" "$ZANTHIC_ROOT/scripts/lib/broker.py" free-port 127.0.0.1; }

# Starts an Xvfb of our own with a screen big enough for Qt's HighGUI
# window; sets DISPLAY and XVFB_PID. Xvfb picks the display itself
# (-displayfd) and skips every one another server holds, by lock file, socket
# or abstract socket (which a server behind another /tmp still holds), so
# the display named is always the one this call started.
start_xvfb() {
  local number_file number='' line
  number_file=$(mktemp "${TMPDIR:-/tmp}/zanthic-xvfb.XXXXXX")
  for _ in 1 2 3; do
    : >"$number_file"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 100); do
      # The number comes in one line once the server listens.
      if read -r line <"$number_file" && [[ $line =~ ^[0-9]+$ ]]; then number=$line; break; fi
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -n $number ]] && xdpyinfo -display ":$number" >/dev/null 2>&1; then
      rm -f "$number_file"
      export DISPLAY=":$number"
      return 0
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    number=
  done
  rm -f "$number_file"
  XVFB_PID=
  echo "could not start Xvfb" >&2
  return 1
}
stop_xvfb() {
  if [[ -n "${XVFB_PID:-}" ]]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; XVFB_PID=; fi
}

# claim_folder DIR NAME: makes this script ($$) the one user of DIR among
# the scripts that claim it under NAME, or fails, naming the process that
# holds it. The claim is a pid file checked and written under a short flock,
# so a holder that was killed leaves no claim behind, and no program this
# script starts inherits a lock. release_folder DIR NAME gives it up.
claim_folder() {
  local dir=$1 name=$2 guard holder='' command=
  mkdir -p "$dir"
  exec {guard}>"$dir/$name.lock"
  flock "$guard"
  { read -r holder <"$dir/$name.pid"; } 2>/dev/null || true
  if [[ $holder =~ ^[0-9]+$ && $holder != "$$" ]] && kill -0 "$holder" 2>/dev/null; then
    command=$(tr '\0' ' ' <"/proc/$holder/cmdline" 2>/dev/null || true)
    if [[ $command == *"$name"* ]]; then
      exec {guard}>&-
      # shellcheck disable=SC2034  # for the scripts that source this
      CLAIM_HOLDER="process $holder (${command% })"
      return 1
    fi
  fi
  echo "$$" >"$dir/$name.pid"
  exec {guard}>&-
}
release_folder() {
  local holder=
  { read -r holder <"$1/$2.pid"; } 2>/dev/null || true
  [[ $holder == "$$" ]] && rm -f "$1/$2.pid"
  return 0
}
