#!/usr/bin/env bash
# Every program and script answers --version with status 0 and one line,
# "NAME (zanthic) VERSION", where VERSION is the one project() in
# CMakeLists.txt names, with "(git DESCRIBE)" after it in a git checkout; the
# programs' --help lists the flag.
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
programs=(camera_host facedetect_host display_demo display_web aq_drain aq_monitor aq_record aq_replay)
e2e_need_programs "${programs[@]}"
version=$(sed -n 's/^project(zanthic VERSION \([0-9.]*\).*/\1/p' "$ZANTHIC_ROOT/CMakeLists.txt")
[[ -n $version ]] || { fail "no version in CMakeLists.txt"; e2e_finish; }
git_part=
if git -C "$ZANTHIC_ROOT" rev-parse --git-dir >/dev/null 2>&1; then git_part=' \(git [^)]+\)'; fi
W=$E2E_WORK

# answers_version NAME COMMAND...: exactly one line in the expected form, status 0.
answers_version() {
  local name=$1 status=0; shift
  "$@" --version >"$W/out" 2>"$W/err" </dev/null || status=$?
  if [[ $status -ne 0 ]]; then echo "status $status: $(cat "$W/out" "$W/err")"; return 1; fi
  [[ $(wc -l <"$W/out") -eq 1 && ! -s $W/err ]] || { echo "not one line: $(cat "$W/out" "$W/err")"; return 1; }
  grep -Eqx "$name \(zanthic\) ${version//./\\.}$git_part" "$W/out" || { echo "got: $(cat "$W/out")"; return 1; }
}

for p in "${programs[@]}"; do
  # No broker, display or settings are needed to answer.
  check "$p --version" answers_version "$p" env -u DISPLAY -u ZANTHIC_BROKER "$(pl_bin "$p")"
  check "$p --help lists --version" grep -q -- '--version' <("$(pl_bin "$p")" --help)
done
for s in setup broker demo test package fuzz i386; do
  check "scripts/$s --version" answers_version "scripts/$s" "$ZANTHIC_ROOT/scripts/$s"
done
e2e_finish
