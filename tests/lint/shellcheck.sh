#!/usr/bin/env bash
# Runs shellcheck (with the tree's .shellcheckrc) on every shell script git
# knows of: the *.sh files and the files without an extension that file(1)
# calls shell scripts, four shellchecks at a time. Fails on any finding;
# exit 77 (a skip) without shellcheck or outside a git checkout.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
  echo "usage: tests/lint/shellcheck.sh [--help]"
  exit 0
fi
[[ $# -eq 0 ]] || { echo "usage: tests/lint/shellcheck.sh [--help]" >&2; exit 2; }
cd "$(dirname "$0")/../.."
command -v shellcheck >/dev/null || { echo "SKIP: no shellcheck (scripts/setup installs it)"; exit 77; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIP: not a git checkout"; exit 77; }

scripts=()
while IFS= read -r -d '' f; do
  [[ -f $f ]] || continue  # deleted, not yet committed
  if [[ $f == *.sh ]] || { [[ ${f##*/} != *.* ]] && [[ $(file -b --mime-type "$f") == text/x-shellscript ]]; }; then
    scripts+=("$f")
  fi
done < <(git ls-files -z)
(( ${#scripts[@]} > 0 )) || { echo "FAIL: no shell script found" >&2; exit 1; }

if printf '%s\0' "${scripts[@]}" | xargs -0 -P 4 -n 8 shellcheck --format=gcc; then
  echo "shellcheck: ${#scripts[@]} scripts, no findings"
else
  echo "FAIL: shellcheck has findings in the scripts above (of ${#scripts[@]})" >&2
  exit 1
fi
