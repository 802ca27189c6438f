#!/usr/bin/env bash
# The scripts' X server is always one they started. Foreign Xvfb servers,
# each behind a /tmp of its own (so no lock file or socket of theirs shows
# in ours) but listening on the abstract socket every program here shares,
# hold the display Xvfb would take first and :90, where the scripts once
# began to look. Two calls of start_xvfb (as scripts/demo --cameras 2 makes)
# must each name a server of their own, and never a foreign one.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
command -v unshare >/dev/null || skip "no unshare"
W=$E2E_WORK
private_tmp=(unshare -m)
[[ $(id -u) -eq 0 ]] || private_tmp=(unshare -rm)
"${private_tmp[@]}" true 2>/dev/null || skip "cannot make a mount namespace here"

# The server that listens on the abstract socket of display $1, if any.
abstract_owner() {
  ss -Hxlp 2>/dev/null | awk -v s="@/tmp/.X11-unix/X$1" '$5 == s' \
    | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1
}
# foreign LOG [DISPLAY]: an Xvfb with a small screen in a mount namespace
# with its own /tmp; adds its display to foreign_displays once it listens.
foreign_displays=()
foreign() {
  local log=$1 at=${2:-} n
  if [[ -n $at ]]; then
    "${private_tmp[@]}" sh -c "mount -t tmpfs tmpfs /tmp && exec Xvfb :$at -screen 0 640x480x24 -nolisten tcp" \
      >"$log" 2>&1 &
  else
    "${private_tmp[@]}" sh -c 'mount -t tmpfs tmpfs /tmp && exec Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp' \
      >"$log" 2>&1 &
  fi
  E2E_CLEANUPS+=("kill $! 2>/dev/null; wait $! 2>/dev/null")
  for _ in $(seq 1 50); do
    if [[ -n $at ]]; then n=$at; else n=$(grep -m1 -xE '[0-9]+' "$log" || true); fi
    if [[ -n $n && -n $(abstract_owner "$n") ]]; then foreign_displays+=("$n"); return 0; fi
    sleep 0.1
  done
  return 1
}

foreign "$W/foreign-first.log" || fail "the foreign Xvfb did not come up"
if [[ -z $(abstract_owner 90) ]]; then
  foreign "$W/foreign-90.log" 90 || fail "the foreign Xvfb on :90 did not come up"
fi
say "foreign servers on :${foreign_displays[*]}"
# The foreign servers are reachable from here, though /tmp shows nothing.
for n in "${foreign_displays[@]}"; do
  check "the foreign server on :$n answers through its abstract socket" \
    bash -c "xdpyinfo -display :$n | grep -q 'dimensions: *640x480'"
  check "no socket file of :$n in this /tmp" test ! -e "/tmp/.X11-unix/X$n"
done

unset DISPLAY
ours=()
for call in 1 2; do
  start_xvfb || { fail "start_xvfb failed (call $call)"; continue; }
  E2E_CLEANUPS+=("kill $XVFB_PID 2>/dev/null; wait $XVFB_PID 2>/dev/null")
  n=${DISPLAY#:}
  ours+=("$n")
  say "call $call: $DISPLAY, Xvfb pid $XVFB_PID"
  check "call $call names no foreign display" \
    bash -c "[[ ' ${foreign_displays[*]} ' != *' $n '* ]]"
  check "call $call's display is served by the Xvfb it started" \
    test "$(abstract_owner "$n")" = "$XVFB_PID"
  check "call $call's server has the scripts' screen" \
    bash -c "xdpyinfo -display $DISPLAY | grep -q 'dimensions: *1600x1200'"
done
check "the two calls name two displays" test "${ours[0]:-a}" != "${ours[1]:-a}"
e2e_finish
