#!/usr/bin/python3
"""monitor_verdict.py JSON CAMERA_RATE DETECTOR_RATE SECONDS: checks aq_monitor's
--json lines against the hosts' own rates (within 5 %) and for figures that
make sense; prints one line of what it found, exit 1 on any problem."""
import json, sys
path, camera, detector, n = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
lines = [json.loads(l) for l in open(path)]  # every line is one JSON object
by = {}
for o in lines:
    by.setdefault(o["address"], []).append(o)
problems = []
if sorted(by) != ["vision.FaceTopic1", "vision.VideoTopic1"]:
    problems.append("addresses %s" % sorted(by))
if any(len(v) != n for v in by.values()):
    problems.append("line counts %s" % {k: len(v) for k, v in by.items()})
def rate(k):  # the first second is the subscription's start
    v = by.get(k, [])[1:]
    return sum(o["messages"] for o in v) / max(1e-9, sum(o["seconds"] for o in v))
video, faces = rate("vision.VideoTopic1"), rate("vision.FaceTopic1")
for name, mine, theirs in (("video", video, camera), ("faces", faces, detector)):
    if theirs <= 0 or abs(mine - theirs) > 0.05 * theirs:
        problems.append("%s %.2f/s against the host's %.2f/s" % (name, mine, theirs))
v, f = by.get("vision.VideoTopic1", [])[1:], by.get("vision.FaceTopic1", [])[1:]
if not all(o["mb_per_s"] > 0.5 * o["messages_per_s"] and o["age_p50_ms"] is not None for o in v):
    problems.append("video lines without sizes or ages")
if not any((o["faces_per_list"] or 0) > 0 for o in f):
    problems.append("no faces")
shares = [o["listed_share"] for o in f if o["listed_share"] is not None]
if not shares or sum(shares) / len(shares) < 0.9:
    problems.append("listed shares %s" % shares)
if any(o["missed"] for o in v):
    problems.append("missed frames %s" % [o["missed"] for o in v])
print("video %.2f/s (camera %.2f/s), faces %.2f/s (detector %.2f/s)%s" % (
    video, camera, faces, detector, "; " + "; ".join(problems) if problems else ""))
sys.exit(1 if problems else 0)
