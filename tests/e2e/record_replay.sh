#!/usr/bin/env bash
# Recording and replay of the pipeline's topics. While the camera runs, three
# aq_record processes record: both topics (ended by SIGTERM), the video topic
# alone, and both topics again (ended by SIGKILL once the traffic stopped,
# after its last flush). Each recording reads back whole, every message with
# its properties, with Python's avro package and with Avro C (aq_replay
# --list), and holds what the probe saw. Then the video recording is replayed
# into the running detector with no camera: every recorded frame gets the
# same rectangles as in the recorded run, its ids kept, its pictures young.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_need_programs facedetect_host camera_host pipeline_probe aq_record aq_replay
e2e_use_broker
e2e_drain_command_queues
W=$E2E_WORK
VIDEO="vision.VideoTopic1; {create: always, node: {type: topic}}"
FACES="vision.FaceTopic1; {create: always, node: {type: topic}}"
# The same rectangles for the same frames: one OpenCV thread, every frame detected.
export OPENCV_FOR_THREADS_NUM=1 OPENBLAS_NUM_THREADS=1

e2e_start_probe
pl_spawn --notify facedetect "$W/facedetect_host.log" "$(pl_bin facedetect_host)" --start-now --backlog all
pl_wait_ready facedetect 20 || fail "facedetect_host is not ready"
for name in both video killed; do
  addresses=("$VIDEO" "$FACES")
  [[ $name == video ]] && addresses=("$VIDEO")
  pl_spawn --notify "rec_$name" "$W/rec_$name.log" "$(pl_bin aq_record)" --out "$W/$name.avro" "${addresses[@]}"
done
for name in both video killed; do pl_wait_ready "rec_$name" 20; done
# shellcheck disable=SC2016  # expanded by eval, later
check "aq_record refuses to overwrite a recording" \
  eval '! "$(pl_bin aq_record)" --out "$W/both.avro" "$VIDEO" >"$W/refused.txt" 2>&1'
check "... and says so" grep -q 'exists already.*--force' "$W/refused.txt"

t_camera=$(now)
pl_spawn camera "$W/camera_host.log" "$(pl_bin camera_host)" --start-now \
  --source "$ZANTHIC_BUILD_DIR/share/sample.avi" --loop --status-interval 1
sleep 8
pl_stop camera 10 || fail "camera_host did not stop at SIGTERM"
sleep 3  # the last lists arrive, and every recorder flushes what it has
t_recorded=$(now)
pl_stop rec_both 10 || fail "aq_record did not stop at SIGTERM"
check "aq_record ends with status 0 at SIGTERM" test "${PL_STATUS_OF[rec_both]}" -eq 0
pl_stop rec_video 10 || fail "aq_record (video) did not stop at SIGTERM"
kill -KILL "$(pl_pid rec_killed)"
pl_wait_exit rec_killed 5 || fail "aq_record did not end at SIGKILL"

frames=$(awk -v a="$t_camera" -v b="$t_recorded" '$2 == "video" && $3 >= a && $3 < b' "$W/probe.log" | wc -l)
lists=$(awk -v a="$t_camera" -v b="$t_recorded" '$2 == "faces" && $3 >= a && $3 < b' "$W/probe.log" | wc -l)
say "the probe saw $frames frames and $lists region lists while recording"
check "frames were published" test "$frames" -ge 40
for name in both video killed; do
  if "$ZANTHIC_PYTHON" "$(dirname "$0")/read_recording.py" "$W/$name.avro" >"$W/$name.python.txt" 2>"$W/$name.python.err"; then
    say "ok: Python's avro reads $name.avro whole ($(wc -l <"$W/$name.python.txt") messages)"
  else
    fail "Python's avro cannot read $name.avro: $(tail -n 1 "$W/$name.python.err")"
  fi
  "$(pl_bin aq_replay)" --list "$W/$name.avro" >"$W/$name.avroc.txt" 2>&1 || fail "Avro C cannot read $name.avro whole"
  check "Avro C and Python read the same messages of $name.avro" cmp -s "$W/$name.python.txt" "$W/$name.avroc.txt"
done
count() { awk -F'\t' -v n="$2" -v t="$3" 'index($2, n) == 1 && $6 == t' "$1" | wc -l; }
for name in both killed; do
  check "$name.avro holds every frame the probe saw" test "$(count "$W/$name.python.txt" vision.VideoTopic1 application/image-record)" -eq "$frames"
  check "$name.avro holds every region list the probe saw" test "$(count "$W/$name.python.txt" vision.FaceTopic1 application/image-regions)" -eq "$lists"
done
check "video.avro holds the frames alone" test "$(wc -l <"$W/video.python.txt")" -eq "$frames"
# Every frame carries its message-id and creation-time, every list its frame's id and time.
# shellcheck disable=SC2016  # expanded by awk
check "every message kept its properties" awk -F'\t' '
  $6 == "application/image-record" && ($3 == "" || $5 <= 0) { bad = 1 }
  $6 == "application/image-regions" && ($4 == "" || $5 <= 0) { bad = 1 }
  $7 == 0 { bad = 1 } END { exit bad }' "$W/both.python.txt"

# The replay: the same frames into the same detector, no camera.
t_replay=$(now)
"$(pl_bin aq_replay)" "$W/video.avro" >"$W/replay.log" 2>&1 || fail "aq_replay failed: $(tail -n 1 "$W/replay.log")"
check "aq_replay published every frame" grep -q "published $frames messages" "$W/replay.log"
sleep 3
t_end=$(now)
result=$("$ZANTHIC_PYTHON" - "$W/probe.log" "$t_camera" "$t_recorded" "$t_replay" "$t_end" <<'PY'
import sys
log, a, b, c, d = sys.argv[1], *map(float, sys.argv[2:])
def lists(since, until):
    out = {}
    for line in open(log):
        f = line.split()
        if len(f) > 3 and f[1] == "faces" and since <= float(f[2]) < until and f[3] != "undecodable":
            cid = [x[4:] for x in f if x.startswith("cid=")][0]
            out[cid] = sorted(x for x in f[4:] if "," in x)
    return out
young = old = 0
for line in open(log):
    f = line.split()
    if len(f) > 3 and f[1] == "video" and c <= float(f[2]) < d:
        ct = int([x[3:] for x in f if x.startswith("ct=")][0])
        if 0 <= float(f[2]) * 1000 - ct < 1000: young += 1
        else: old += 1
recorded, replayed = lists(a, b), lists(c, d)
same = sum(1 for k in recorded if replayed.get(k) == recorded[k])
faces = sum(len(v) for v in recorded.values())
print(len(recorded), len(replayed), same, faces, young, old)
PY
)
read -r n_recorded n_replayed n_same n_faces n_young n_old <<<"$result"
say "recorded run: $n_recorded lists ($n_faces faces); replay: $n_replayed lists, $n_same with the same rectangles; replayed frames young $n_young, old $n_old"
check "the detector listed every replayed frame" test "$n_replayed" -eq "$n_recorded"
check "every replayed frame got the recorded rectangles" test "$n_same" -eq "$n_recorded"
check "the recorded run found faces" test "$n_faces" -ge 10
check "replayed frames carry creation-times of the replay" test "$n_old" -eq 0

pl_stop facedetect 10 || fail "facedetect_host did not stop at SIGTERM"
check "facedetect_host stops with status 0 at SIGTERM" test "${PL_STATUS_OF[facedetect]}" -eq 0
pl_stop_all
check "no process is left" e2e_check_no_leftovers
e2e_finish
