#!/usr/bin/env bash
# What the programs say when they cannot work, one row of the table below a
# case: the line each prints, its exit status and how long it takes to end.
#   broker missing   each host and display_web says "waiting for the broker
#                    at HOST:PORT" (and not once per attempt); SIGTERM then
#                    ends it at once with status 0, saying it never reached
#                    the broker, not that the broker "did not let go"
#   wrong role       a host logged in with the display's options file ends by
#                    itself with status 1, naming the address and the user
#   wrong password   the hosts (also with --start-now) and display_demo end by
#                    themselves with status 1, saying that the broker refused
#                    the login and whose, not that they wait for the broker
#   missing file     camera_host --source of a file that is not there ends
#                    with status 2 before it connects or waits for START
#   no window        display_demo without DISPLAY ends with status 2 before
#                    it sends START
# A row: NAME|OPTIONS|THEN|STATUS|SECONDS|LINE|COMMAND...
#   OPTIONS  the options file: test (the tests' user), wrong (the tests'
#            user with a wrong password) or a role (camera, detection,
#            display), which needs the broker's folder
#   THEN     term: SIGTERM once LINE is out, SECONDS counted from it;
#            exit: it ends by itself, SECONDS counted from its start
#   LINE     a grep -E pattern of the line it must print (^ is the line's
#            start, after the log's time stamp); @BROKER@ stands for the
#            broker's address, @DOWN@ for an address where none listens
#   COMMAND  the program and its arguments, split at blanks; a leading
#            -NAME runs it with the variable NAME unset
# About 40 s.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs camera_host facedetect_host display_web display_demo aq_drain
e2e_use_broker
e2e_use_display  # display_demo with a wrong login needs one
e2e_drain_command_queues
W=$E2E_WORK
down=127.0.0.1:$(free_port)
sample=$ZANTHIC_BUILD_DIR/share/sample.avi

rows=(
  "camera_host, broker missing|test|term|0|1|^camera_host: waiting for the broker at @DOWN@\$|camera_host --broker @DOWN@ --source $sample"
  "facedetect_host, broker missing|test|term|0|1|^facedetect_host: waiting for the broker at @DOWN@\$|facedetect_host --broker @DOWN@"
  "camera_host --start-now, broker missing|test|term|0|1|^camera_host: waiting for the broker at @DOWN@\$|camera_host --broker @DOWN@ --source $sample --start-now"
  "display_web, broker missing|test|term|0|1|^display_web: waiting for the broker at @DOWN@\$|display_web --broker @DOWN@ --listen 127.0.0.1:0"
  "camera_host, display's role|display|exit|1|10|^camera_host: the broker at @BROKER@ refused user display: .*ACCESS_REFUSED|camera_host --source $sample --start-now"
  "facedetect_host, display's role|display|exit|1|10|^facedetect_host: the broker at @BROKER@ refused user display: .*ACCESS_REFUSED|facedetect_host"
  "camera_host, wrong password|wrong|exit|1|8|^camera_host: the broker at @BROKER@ refused the login of user @USER@: .*Authentication failed.*; ending with status 1\$|camera_host --source $sample"
  "camera_host --start-now, wrong password|wrong|exit|1|8|^camera_host: the broker at @BROKER@ refused the login of user @USER@: .*Authentication failed.*; ending with status 1\$|camera_host --source $sample --start-now"
  "display_demo, wrong password|wrong|exit|1|8|^display_demo: the broker at @BROKER@ refused the login of user @USER@: .*Authentication failed.*; ending with status 1\$|display_demo"
  "camera_host, missing video file|test|exit|2|2|--source $W/missing.avi: no such file|camera_host --source $W/missing.avi"
  "display_demo, no window system|test|exit|2|2|^display_demo: no DISPLAY is set, .*; ending with status 2\$|-DISPLAY display_demo"
)

# options_file ROLE: the options file of a role's user, or the tests' own.
options_file() {
  [[ $1 == test ]] && { echo "$ZANTHIC_CONNECTION_OPTIONS_FILE"; return; }
  if [[ $1 == wrong ]]; then
    printf '{username: %s, password: not-the-one}\n' "$test_user" >"$W/wrong.options"
    chmod 600 "$W/wrong.options"
    echo "$W/wrong.options"
    return
  fi
  local dir=${E2E_BROKER_DIR:-${ZANTHIC_BROKER_DIR:-}}
  [[ -n $dir ]] || return 1
  (eval "$(ZANTHIC_BROKER_DIR=$dir "$ZANTHIC_ROOT/scripts/broker" env "$1")"
   echo "$ZANTHIC_CONNECTION_OPTIONS_FILE")
}
filled() { local t=${1//@BROKER@/$ZANTHIC_BROKER}; t=${t//@USER@/$test_user}; echo "${t//@DOWN@/$down}"; }
test_user=$(sed -n 's/.*username: *\([^,} ]*\).*/\1/p' "$ZANTHIC_CONNECTION_OPTIONS_FILE")

summary=()
i=0
for row in "${rows[@]}"; do
  # shellcheck disable=SC1010  # "then" is a field's name
  IFS='|' read -r name role then status seconds line command <<<"$row"
  i=$((i + 1))
  line=$(filled "$line")
  [[ $line == ^* ]] && line="^[0-9.]+ ${line#^}"
  read -r -a argv <<<"$(filled "$command")"
  unset_vars=()
  while [[ ${argv[0]} == -* ]]; do unset_vars+=(-u "${argv[0]#-}"); argv=("${argv[@]:1}"); done
  if ! file=$(options_file "$role"); then
    say "skipped: $name (no broker folder for the $role user)"
    continue
  fi
  log=$W/case$i.log
  started=$(now)
  stdin=()
  if [[ ${argv[0]} == display_demo ]]; then  # it ends at the end of its input
    [[ -p $W/open.stdin ]] || { mkfifo "$W/open.stdin"; exec 9<>"$W/open.stdin"; E2E_CLEANUPS+=("exec 9>&-"); }
    stdin=(--stdin "$W/open.stdin")
  fi
  ZANTHIC_CONNECTION_OPTIONS_FILE=$file pl_spawn "${stdin[@]}" "case$i" "$log" env "${unset_vars[@]}" "$(pl_bin "${argv[0]}")" "${argv[@]:1}"
  if [[ $then == term ]]; then
    pl_wait_line "case$i" "$line" 20 || { fail "$name: no line /$line/"; pl_stop "case$i" 10 || true; continue; }
    sleep 2  # long enough to see that the line is not said per attempt
    started=$(now)
    pl_stop "case$i" 10 || fail "$name: did not end within 10 s of SIGTERM"
  else
    pl_wait_exit "case$i" 20 || { fail "$name: still running after 20 s"; pl_stop "case$i" 10 || true; }
  fi
  took=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
  got=${PL_STATUS_OF[case$i]:-}
  said=$(grep -E -- "$line" "$log" | head -n 1 | cut -d' ' -f2- || true)
  check "$name: says /$line/" test -n "$said"
  check "$name: ends with status $status (got $got)" test "$got" = "$status"
  check "$name: ends within $seconds s (took $took s)" awk -v t="$took" -v s="$seconds" 'BEGIN { exit !(t <= s) }'
  check "$name: no password in its output" bash -c "! grep -qi 'password' '$log'"
  if [[ $role == wrong ]]; then
    check "$name: ... and not that it waits for the broker" bash -c "! grep -q 'waiting for the broker' '$log'"
  fi
  if [[ $then == term ]]; then
    check "$name: says the line once, not per attempt" test "$(grep -cE -- "$line" "$log")" -eq 1
    check "$name: its stop line says it never reached the broker" \
      grep -q "stopped while waiting for the broker at $down, which it never reached" "$log"
    check "$name: ... and not that the broker did not let go" bash -c "! grep -q 'did not let go' '$log'"
  fi
  summary+=("$name | status $got | ${took} s | $said")
done
say "the messages, their status and the time to exit:"
for s in "${summary[@]}"; do say "  $s"; done
pl_stop_all
check "no process is left" e2e_check_no_leftovers
e2e_finish
