# shellcheck shell=bash
# --version for the scripts: zanthic_print_version NAME prints
# "NAME (zanthic) VERSION", with "(git DESCRIBE)" in a git checkout, as the
# programs do. The version is the one project() in CMakeLists.txt names.
# Sourced, not run.
zanthic_print_version() {
  local root version describe
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  version=$(sed -n 's/^project(zanthic VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  describe=$(git -C "$root" describe --always --dirty --tags 2>/dev/null || true)
  echo "$1 (zanthic) ${version:-unknown}${describe:+ (git $describe)}"
}
