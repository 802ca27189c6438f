#!/usr/bin/env bash
# shellcheck disable=SC2016  # the eval, bash -c and awk texts expand later, on purpose
# The broker stays bounded whatever a subscriber of a topic does: one that
# stops reading keeps a queue at most 20 messages deep (4 ready, dropped
# oldest first, plus what its receiver fetched ahead) while a sender floods
# the video topic, and the broker does not grow; the queues of one killed
# with kill -9 go once the expiry has passed, and those in use stay.
# Uses a node of its own, with a short expiry.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs pipeline_probe flood_topic
expires_ms=3000
margin_s=5
max_depth=20
export ZANTHIC_BROKER_SUBSCRIPTION_EXPIRES_MS=$expires_ms
e2e_private_broker
W=$E2E_WORK
broker_pid=$(cat "$E2E_BROKER_DIR/rabbitmq.pid")

# "NAME MESSAGES CONSUMERS" of every queue on the node.
queues() { ZANTHIC_BROKER_DIR=$E2E_BROKER_DIR scripts/broker queues; }
subscription_names() { queues | awk '$1 ~ /^amq\.gen-/ { print $1 }' | sort; }
# The subscription queues that appeared since the list in file $1.
new_names() { subscription_names | comm -13 "$1" -; }
# Waits up to $1 s until none of the queues named in file $2 is left.
wait_gone() {
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
  while (( $(date +%s%N) < deadline )); do
    [[ -z $(subscription_names | comm -12 "$2" -) ]] && return 0
    sleep 0.3
  done
  return 1
}
start_probe() {
  pl_spawn --notify "$1" "$W/$1.log" "$(pl_bin pipeline_probe)"
  pl_wait_ready "$1" 20
}

subscription_names >"$W/none.txt"
start_probe stuck
new_names "$W/none.txt" >"$W/stuck.queues"
subscription_names >"$W/before_live.txt"
start_probe live
new_names "$W/before_live.txt" >"$W/live.queues"
check "each probe has its two subscription queues" \
  eval '[[ $(wc -l <"$W/stuck.queues") == 2 && $(wc -l <"$W/live.queues") == 2 ]]'

kill -STOP "$(pl_pid stuck)"
say "stopped one probe; flooding the video topic"
pl_spawn flood "$W/flood.log" "$(pl_bin flood_topic)" --rate 2000 --seconds 12 --max-bytes 8192
sleep 2
rss_early=$(pl_rss_kib "$broker_pid")
# One sample a second: "T QUEUE MESSAGES CONSUMERS" for every queue.
while pl_alive flood; do
  t=$(now)
  queues | sed "s/^/$t /" >>"$W/samples.txt"
  sleep 1
done
rss_late=$(pl_rss_kib "$broker_pid")
pl_wait_exit flood 5 || fail "flood_topic did not finish"
grep -h 'sent' "$W/flood.log" | cut -d' ' -f2- | sed "s/^/[$E2E_NAME] /"
stuck_depth=$(awk 'NR == FNR { q[$1] = 1; next } ($2 in q) && $3 > m { m = $3 } END { print m + 0 }' \
  "$W/stuck.queues" "$W/samples.txt")
deepest=$(awk '$2 ~ /^amq\.gen-/ && $3 > m { m = $3 } END { print m + 0 }' "$W/samples.txt")
total_max=$(awk '{ s[$1] += $3 } END { for (t in s) if (s[t] > m) m = s[t]; print m + 0 }' "$W/samples.txt")
samples=$(cut -d' ' -f1 "$W/samples.txt" | sort -u | wc -l)
flood_seen=$(awk '$2 == "video" && $4 == "undecodable"' "$W/live.log" | wc -l)
say "$samples samples: stuck probe's queues at most $stuck_depth deep, deepest subscription queue $deepest," \
  "all queues together at most $total_max; the live probe read $flood_seen bodies;" \
  "broker RSS $rss_early KiB after 2 s, $rss_late KiB at the end"
check "the flood reaches a subscriber that reads" test "$flood_seen" -ge 5000
check "the stopped probe's queue fills up (it really is stuck)" test "$stuck_depth" -ge 5
check "no subscription queue is ever more than $max_depth deep" test "$deepest" -le "$max_depth"
check "all queues together stay within $max_depth messages a subscription queue" \
  test "$total_max" -le $(( max_depth * 4 ))
# Without the bound, the stuck queue takes about 8 MB a second of this flood.
check "the broker's memory does not grow with the flood (< 40 MB)" \
  test $(( rss_late - rss_early )) -lt 40960

kill -KILL "$(pl_pid stuck)"
pl_wait_exit stuck 5 || true
killed=$(now)
if wait_gone $(( expires_ms / 1000 + margin_s )) "$W/stuck.queues"; then
  say "the killed probe's queues went after $(awk -v a="$killed" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }') s"
  check "the killed probe's queues are gone within the expiry + ${margin_s} s" true
else
  fail "the killed probe's queues are still there $(( expires_ms / 1000 + margin_s )) s after kill -9: $(queues | tr '\n' ';')"
fi
check "the queues of the probe that still reads stay" \
  eval '[[ -z $(subscription_names | comm -13 - "$W/live.queues") ]]'

pl_stop live 10 || fail "the live probe did not stop at SIGTERM"
if wait_gone $(( expires_ms / 1000 + margin_s )) "$W/live.queues"; then
  check "no subscription queue is left once the probes have ended" eval '[[ -z $(subscription_names) ]]'
else
  fail "the stopped probe's queues are still there: $(queues | tr '\n' ';')"
fi
check "no process is left" e2e_check_no_leftovers
e2e_finish
