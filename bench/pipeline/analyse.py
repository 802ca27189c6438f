#!/usr/bin/python3
"""Works the pipeline report's figures out of the probes' logs, for the
messages that arrived between --start and --end: frames published, detected
and shown per second; image-to-list time, pairing a frame (its message-id)
with the region list that names it (correlation-id); the age of the pictures
behind the region lists (arrival time - creation-time); camera-to-display
latency from the frame marks (the time a marked frame was published on the
video topic to the time the display window first showed it); and, from the
broker samples, the deepest subscription queue and the broker's RSS.

Figures that cannot be worked out (no ids on the wire, no samples) are null."""
import argparse
import json


def stamped(path, kind):
    """Lines "<stamp> kind <t> ..." of a log, as field lists from kind on."""
    rows = []
    for line in open(path):
        f = line.split()
        if len(f) >= 3 and f[1] == kind:
            rows.append(f[1:])
    return rows


def identity(fields, key):
    """(id, creation-time ms) from a probe line's "key=ID ct=MS" suffix;
    (None, 0) for what it lacks ("-" is an absent id)."""
    ident, created = None, 0
    for f in fields[3:]:
        if f.startswith(key + "="):
            value = f[len(key) + 1:]
            ident = None if value == "-" else value
        elif f.startswith("ct="):
            try:
                created = int(f[3:])
            except ValueError:
                created = 0
    return ident, created


def percentile(values, q):
    values = sorted(values)
    return values[int(q * (len(values) - 1))] if values else None


def probe_figures(path, inside):
    published = {}  # mark -> publish times, in order
    frame_at = {}  # message-id -> arrival on the video topic
    frames = 0
    for f in stamped(path, "video"):
        if f[2] == "undecodable":
            continue
        t, mark = float(f[1]), int(f[3])
        frames += inside(t)
        if mark >= 0:
            published.setdefault(mark, []).append(t)
        ident, _ = identity(f, "id")
        if ident is not None:
            frame_at.setdefault(ident, t)
    lists, image_to_list, ages, paired = 0, [], [], 0
    for f in stamped(path, "faces"):
        if f[2] == "undecodable":
            continue
        t = float(f[1])
        if not inside(t):
            continue
        lists += 1
        ident, created = identity(f, "cid")
        if created > 0:
            ages.append(t * 1000 - created)
        if ident is not None and ident in frame_at:
            paired += 1
            image_to_list.append((t - frame_at[ident]) * 1000)
    framed = sum(1 for t in frame_at.values() if inside(t))
    return published, {
        "published_fps_count": frames,
        "lists": lists,
        "frames_with_id": framed,
        "lists_paired": paired,
        "image_to_list_p50_ms": percentile(image_to_list, 0.5),
        "image_to_list_p95_ms": percentile(image_to_list, 0.95),
        "list_age_p50_ms": percentile(ages, 0.5),
        "list_age_p95_ms": percentile(ages, 0.95),
        "list_age_samples": len(ages),
    }


def shown_figures(path, inside, published):
    shown, latencies = 0, []
    for f in stamped(path, "mark"):
        t, mark = float(f[1]), int(f[2])
        if not inside(t):
            continue
        shown += 1
        # The video loops, so a mark comes round again: take its latest
        # publication before it was shown.
        before = [p for p in published.get(mark, []) if p <= t]
        if before:
            latencies.append((t - before[-1]) * 1000)
    return shown, latencies


def broker_figures(path, inside):
    """From lines "<t> rss <KiB>" and "<t> queue <name> <messages> <consumers>"."""
    rss, depths, total = None, {}, {}
    for line in open(path):
        f = line.split()
        if len(f) < 3 or not inside(float(f[0])):
            continue
        if f[1] == "rss" and f[2].isdigit():
            rss = int(f[2])
        elif f[1] == "queue" and len(f) >= 4 and f[3].isdigit():
            total[f[0]] = total.get(f[0], 0) + int(f[3])
            if f[2].startswith("amq.gen-"):
                depths[f[2]] = max(depths.get(f[2], 0), int(f[3]))
    return {
        "broker_rss_kib_last": rss,
        "subscription_depth_max": max(depths.values()) if depths else None,
        "subscription_depths": depths,
        "subscription_queues_seen": len(depths),
        "queued_total_max": max(total.values()) if total else None,
    }


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--probe", required=True, help="pipeline_probe log")
    p.add_argument("--shown", required=True, help="display_probe --marks log")
    p.add_argument("--broker-samples", help="the report's once-a-second broker samples")
    p.add_argument("--start", type=float, required=True)
    p.add_argument("--end", type=float, required=True)
    a = p.parse_args()
    span = a.end - a.start
    inside = lambda t: a.start <= t < a.end

    published, figures = probe_figures(a.probe, inside)
    shown, latencies = shown_figures(a.shown, inside, published)
    figures.update({
        "published_fps": figures.pop("published_fps_count") / span,
        "detected_fps": figures["lists"] / span,
        "shown_fps": shown / span,
        "latency_p50_ms": percentile(latencies, 0.5),
        "latency_p95_ms": percentile(latencies, 0.95),
        "latency_samples": len(latencies),
    })
    if a.broker_samples:
        figures.update(broker_figures(a.broker_samples, inside))
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
