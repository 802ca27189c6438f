#!/usr/bin/env bash
# systemd accepts the installed units: systemd-analyze verify, which works
# without a running systemd, reads each template as an instance and checks
# every setting and that ExecStart's program can run (here the build's own).
# A broken copy must be refused, or the check proves nothing.
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
command -v systemd-analyze >/dev/null || skip "no systemd-analyze (scripts/setup installs systemd)"
e2e_need_programs camera_host facedetect_host
units=$ZANTHIC_BUILD_DIR/packaging/systemd
W=$E2E_WORK

# Verifies a unit file as instance "check"; the output goes to $W/verify.log.
verify_instance() {
  local file=$1 name
  name=$(basename "$file" .service)
  ln -sf "$(basename "$file")" "$W/${name}check.service"
  systemd-analyze verify --man=no "$W/${name}check.service" >"$W/verify.log" 2>&1
}

for unit in zanthic-camera@ zanthic-facedetect@; do
  program=$(sed -n 's|^ExecStart=\([^ ]*\).*|\1|p' "$units/$unit.service")
  sed "s|^ExecStart=$program|ExecStart=$ZANTHIC_BUILD_DIR/bin/$(basename "$program")|" \
    "$units/$unit.service" >"$W/$unit.service"
  if verify_instance "$W/$unit.service" && [[ ! -s $W/verify.log ]]; then
    say "ok: systemd-analyze verify accepts $unit.service"
  else
    fail "systemd-analyze verify refuses $unit.service: $(cat "$W/verify.log")"
  fi
  # systemd's own measure of what the service may do to the system (0 to 10,
  # lower is tighter); the hardening above makes it about 2.
  exposure=$(systemd-analyze security --offline=true --man=no "$W/${unit}check.service" 2>&1 \
    | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
  check "$unit.service is hardened (exposure ${exposure:-unknown} at most 2.5)" \
    awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.5) }'
done

# The same unit with a wrong type, an unknown key and a missing program.
sed -e 's|^Type=notify|Type=notified\nRestartForever=yes|' -e 's|^ExecStart=[^ ]*|ExecStart=/nonexistent/camera_host|' \
  "$W/zanthic-camera@.service" >"$W/broken@.service"
verify_instance "$W/broken@.service" || true
for complaint in 'Failed to parse service type' "Unknown key 'RestartForever'" 'is not executable'; do
  check "verify reports a broken unit: $complaint" grep -q "$complaint" "$W/verify.log"
done
e2e_finish
