# shellcheck shell=bash
# display_web's part of the end-to-end tests, sourced after lib.sh: the
# browser, starting display_web up to its address, and its figures.

# Skips the test when there is no Chromium to look through.
web_need_browser() {
  command -v "${ZANTHIC_CHROMIUM:-chromium}" >/dev/null 2>&1 \
    || skip "no chromium on PATH and no ZANTHIC_CHROMIUM (scripts/setup installs it)"
}

# web_start NAME LOG ARGS...: starts display_web and waits for its
# "serving http://..." line; the address goes to WEB_URL.
web_start() {
  local name=$1 log=$2; shift 2
  pl_spawn "$name" "$log" "$(pl_bin display_web)" --status-interval 1 "$@"
  pl_wait_line "$name" 'display_web: serving http://' 20 || return 1
  # shellcheck disable=SC2034  # for the tests that source this
  WEB_URL=$(grep -oE 'http://[^ ]+/' "$log" | head -n 1)
}

# web_code URL [CURL ARGS...]: the HTTP status of a GET (000 when none came).
web_code() {
  local url=$1; shift
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$@" "$url" || true
}

# web_figure URL KEY: one figure of URL's /status.json.
web_figure() {
  curl -s --max-time 5 "${1}status.json" | "$ZANTHIC_PYTHON" -c \
    'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$2"
}

# web_check_looks LOOKS: each look of web_browser.py (a JSON line) shows its
# frame with the circles of that frame's own list (probe.log). Prints how
# many had circles to check; fails (saying why on stderr) if one does not.
web_check_looks() {
  local png at out with=0 bad=0
  while read -r png at; do
    if out=$("$ZANTHIC_PYTHON" "$(dirname "${BASH_SOURCE[0]}")/web_circles.py" \
        "$png" "$E2E_WORK/probe.log" --at "$at" 2>&1); then
      [[ $out == *" 0 circles"* ]] || with=$(( with + 1 ))
    else
      echo "[$E2E_NAME] $out" >&2
      bad=1
    fi
    echo "$out" >>"$E2E_WORK/circles.txt"
  done < <(web_look_lines "$1")
  echo "$with"
  return $bad
}

# web_look_lines LOOKS: "PNG AT" of each look of web_browser.py, one a line.
web_look_lines() {
  "$ZANTHIC_PYTHON" -c 'import json, sys
for line in open(sys.argv[1]):
    look = json.loads(line)
    print(look["png"], look["at"])' "$1"
}

# web_look_figure LOOKS N KEY: the figure KEY the page showed in look N (1: the first, -1: the last).
web_look_figure() {
  "$ZANTHIC_PYTHON" -c 'import json, sys
looks = [json.loads(l) for l in open(sys.argv[1])]
n = int(sys.argv[2])
print(looks[n - 1 if n > 0 else n]["figures"][sys.argv[3]])' "$1" "$2" "$3"
}
