#!/usr/bin/env bash
# The Debian packages as a Debian maintainer checks them: scripts/package
# builds them, lintian --pedantic finds no error in them (its warnings are
# printed), every program and library in them is stripped with its symbols in
# a -dbgsym package, and every program has a manual page. The same /usr build
# installed with cmake --install --prefix writes nothing outside that prefix.
# Minutes of building: it runs only with ZANTHIC_TEST_DEBIAN=1.
# environment: ZANTHIC_PACKAGE_JOBS (build jobs, default 6)
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"
[[ ${ZANTHIC_TEST_DEBIAN:-0} == 1 ]] || skip "set ZANTHIC_TEST_DEBIAN=1 to build the packages and check them"
command -v lintian >/dev/null || skip "no lintian (scripts/setup installs it)"
W=$E2E_WORK
build=$ZANTHIC_BUILD_DIR/package-release
packages=$ZANTHIC_BUILD_DIR/packages
scripts/package --build-dir "$build" --out "$packages" --jobs "${ZANTHIC_PACKAGE_JOBS:-6}" >"$W/package.log" 2>&1 \
  || { cat "$W/package.log"; fail "scripts/package failed"; e2e_finish; }
debs=("$packages"/zanthic_*.deb "$packages"/zanthic-dev_*.deb)
ddebs=("$packages"/zanthic*-dbgsym_*.ddeb)

lintian --pedantic --tag-display-limit 0 "${debs[@]}" "${ddebs[@]}" >"$W/lintian.log" 2>&1 || true
sed 's/^/  lintian: /' "$W/lintian.log"
check "lintian --pedantic reports no error" bash -c "! grep -q '^E: ' '$W/lintian.log'"

mkdir -p "$W/unpacked"
dpkg-deb -x "${debs[0]}" "$W/unpacked"
unstripped=$(find "$W/unpacked" -type f -exec file {} + | grep ELF | grep -v ', stripped' || true)
check "every program and library is stripped" test -z "$unstripped"
check "a -dbgsym package holds their symbols" \
  bash -c "[[ -f '${ddebs[0]}' ]] && dpkg-deb -c '${ddebs[0]}' | grep -q '/usr/lib/debug/.build-id/'"
for program in "$W"/unpacked/usr/bin/*; do
  check "$(basename "$program") has a manual page" test -s "$W/unpacked/usr/share/man/man1/$(basename "$program").1.gz"
done
check "camera_host's RUNPATH names its private library folder" \
  bash -c "readelf -d '$W/unpacked/usr/bin/camera_host' | grep -q 'RUNPATH.*\\\$ORIGIN/../lib/.*/zanthic'"

cmake --install "$build" --prefix "$W/prefix" >"$W/install.log" 2>&1 \
  || { cat "$W/install.log"; fail "cmake --install --prefix failed"; e2e_finish; }
outside=$(grep -v "^$W/prefix/" "$build/install_manifest.txt" || true)
check "cmake --install --prefix of the /usr build writes nothing outside the prefix" test -z "$outside"
check "its settings lie in the prefix's etc/zanthic" test -f "$W/prefix/etc/zanthic/camera.env"
check "the program installed there starts" "$W/prefix/bin/camera_host" --version
e2e_finish
