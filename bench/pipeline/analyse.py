#!/usr/bin/python3
"""The arithmetic of bench/pipeline/report.

  figures       the figures (JSON) of the messages that arrived between
                --start and --end, out of the probes' logs
  frame-period  the camera frame period for a standalone detection time
  report        the report's lines: the figures, CPU per process, the goals
                and, with --overload, the first and last part of the run
  pool          the lines of --detectors: for each run the region lists
                per second, beside those of one detector and the ideal
                (N x one's), per second and per CPU second of the detectors

With --plots DIR, report and pool also write their lines (report.txt,
pool.txt) and their plots (plots.py) to DIR.

The figures: frames published, detected and shown per second;
image-to-list time, pairing a frame (its message-id) with the region list
that names it (correlation-id); the age of the pictures behind the region lists (arrival time - creation-time); camera-to-display
latency from the frame marks (the time a marked frame was published on the
video topic to the time the display window first showed it); and, from the
broker samples, the deepest subscription queue and the broker's RSS.

Figures that cannot be worked out (no ids on the wire, no samples) are null."""
import argparse
import json
import os
import re
import sys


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


def probe_figures(path, inside, samples=None):
    """The probe's figures; SAMPLES (a dict), when given, gets the arrival
    times and the times behind the percentiles, for the plots."""
    samples = {} if samples is None else samples
    published = {}  # mark -> publish times, in order
    frame_at = {}  # message-id -> arrival on the video topic
    frames = 0
    for f in stamped(path, "video"):
        if f[2] == "undecodable":
            continue
        t, mark = float(f[1]), int(f[3])
        frames += inside(t)
        if inside(t):
            samples.setdefault("video_t", []).append(t)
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
        samples.setdefault("faces_t", []).append(t)
        ident, created = identity(f, "cid")
        if created > 0:
            ages.append(t * 1000 - created)
        if ident is not None and ident in frame_at:
            paired += 1
            image_to_list.append((t - frame_at[ident]) * 1000)
    framed = sum(1 for t in frame_at.values() if inside(t))
    samples["image_to_list_ms"], samples["age_ms"] = image_to_list, ages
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


def shown_figures(path, inside, published, samples=None):
    samples = {} if samples is None else samples
    shown, latencies = 0, []
    for f in stamped(path, "mark"):
        t, mark = float(f[1]), int(f[2])
        if not inside(t):
            continue
        shown += 1
        samples.setdefault("shown_t", []).append(t)
        # The video loops, so a mark comes round again: take its latest
        # publication before it was shown.
        before = [p for p in published.get(mark, []) if p <= t]
        if before:
            latencies.append((t - before[-1]) * 1000)
    samples["latency_ms"] = latencies
    return shown, latencies


def broker_figures(path, inside):
    """From lines "<t> rss <KiB>" and "<t> queue <name> <messages> <consumers>"."""
    rss, depths, total, storage, samples = None, {}, {}, {}, {}
    for line in open(path):
        f = line.split()
        if len(f) < 3 or not inside(float(f[0])):
            continue
        if f[1] in ("rss", "disk") and f[2].isdigit():
            storage[f[0]] = storage.get(f[0], 0) + int(f[2])
        if f[1] == "rss" and f[2].isdigit():
            rss = int(f[2])
        elif f[1] == "queue" and len(f) >= 4 and f[3].isdigit():
            total[f[0]] = total.get(f[0], 0) + int(f[3])
            if f[2].startswith("amq.gen-"):
                depths[f[2]] = max(depths.get(f[2], 0), int(f[3]))
                samples[f[0]] = max(samples.get(f[0], 0), int(f[3]))
    return {
        "broker_rss_kib_last": rss,
        "subscription_depth_max": max(depths.values()) if depths else None,
        "subscription_depths": depths,
        "subscription_queues_seen": len(depths),
        # The deepest subscription queue of each sample.
        "subscription_depth_samples": sorted(samples.values()),
        "queued_total_max": max(total.values()) if total else None,
        # RSS + disk of each sample, averaged: one sample falls on a
        # collection or not, a minute of them does not.
        "storage_mean_kib": sum(storage.values()) / len(storage) if storage else None,
    }


def window_figures(probe, shown_log, broker_samples, start, end, samples=None):
    """The figures of the messages that arrived in [start, end); SAMPLES as
    probe_figures'."""
    span = end - start
    inside = lambda t: start <= t < end
    published, figures = probe_figures(probe, inside, samples)
    shown, latencies = shown_figures(shown_log, inside, published, samples)
    figures.update({
        "published_fps": figures.pop("published_fps_count") / span,
        "detected_fps": figures["lists"] / span,
        "shown_fps": shown / span,
        "latency_p50_ms": percentile(latencies, 0.5),
        "latency_p95_ms": percentile(latencies, 0.95),
        "latency_samples": len(latencies),
    })
    if broker_samples:
        figures.update(broker_figures(broker_samples, inside))
    return figures


def shown_value(v):
    """A figure as the report prints it: one decimal for a float, "-" when it
    could not be worked out (no ids)."""
    return "-" if v is None else "%.1f" % v if isinstance(v, float) else str(v)


def number(text):
    """A printed figure as a number; None for "-"."""
    return None if text == "-" else float(text)


def ratio_of(a, b):
    """A / B of two printed figures to two places; "-" when either is missing."""
    a, b = number(a), number(b)
    return "-" if a is None or b is None or b == 0 else "%.2f" % (a / b)


def verdict(ok):
    return "met" if ok else "NOT met"


def field(line, index):
    """A whitespace-separated field of a tool's result line ("" if none)."""
    fields = line.split()
    return fields[index] if index < len(fields) else ""


def standalone_ms(line):
    """The mean of detect_frames' "detection ms: mean M ..." line, as printed."""
    mean = field(line, 3)
    try:
        if float(mean) > 0:
            return mean
    except ValueError:
        pass
    raise SystemExit(f"analyse.py: no detection time in detect_frames' line '{line}'")


def frame_period(detection_ms, overload):
    """With --overload a third of the detection time (0 below 1 ms); else 1.5
    times it, 40 ms at the least, so that detection keeps up."""
    if overload:
        f = int(detection_ms / 3 + 0.5)
        return 0 if f < 1 else f
    return max(40, int(detection_ms * 1.5 + 0.5))


def mean_detection_time(path):
    """The mean of facedetect_host's "detection time = MS" lines, printed."""
    times = [float(t) for t in re.findall(r"detection time = ([0-9.]+)", open(path).read())]
    return "%.1f" % (sum(times) / len(times)) if times else "-"


def cpu_percent(before, after, span):
    return "%.0f" % (100 * (after - before) / span)


def report_lines(a):
    """The report's lines after its steps. The goals judge the figures as
    they are printed, so that a reader can redo each verdict from the page."""
    logs = lambda name: os.path.join(a.work, name)
    analyse = lambda start, end: window_figures(
        logs("probe.log"), logs("display_probe.log"), logs("broker_samples.log"), start, end)
    figures = analyse(a.start, a.end)
    get = lambda name, f=figures: shown_value(f[name])
    span = a.end - a.start
    detect_ms = standalone_ms(a.standalone)
    standalone_fps = "%.1f" % (1000 / float(detect_ms))
    published, shown, p50 = get("published_fps"), get("shown_fps"), get("latency_p50_ms")

    mode = ", overload (camera at 3x the standalone detection rate)" if a.overload else ""
    if a.flat_out:
        mode = ", overload (camera as fast as frames come, detector on one core)"
    out = ["", f"pipeline report: {a.seconds} s on {a.cores} cores, camera frame period "
               f"{a.frame_length} ms{mode}, sample video with frame marks"]
    row = lambda label, value, unit="": out.append("  %-38s %8s%s" % (label, value, unit))
    for label, value in (("frames published /s (camera)", published),
                         ("region lists published /s (detected)", get("detected_fps")),
                         ("frames shown /s (display)", shown),
                         ("standalone detection rate /s", standalone_fps)):
        row(label, value)
    for label, value in (("standalone detection time (mean)", detect_ms),
                         ("detection time in the pipeline (mean)", mean_detection_time(logs("facedetect_host.log"))),
                         ("one broker hop of a frame alone, p50", field(a.hop, 3)),
                         ("image on topic to its list (by id), p50", get("image_to_list_p50_ms")),
                         ("age of the pictures behind lists, p50", get("list_age_p50_ms")),
                         ("age of the pictures behind lists, p95", get("list_age_p95_ms")),
                         ("camera-to-display latency p50", p50),
                         ("camera-to-display latency p95", get("latency_p95_ms"))):
        row(label, value, " ms")
    for label, value in (("lists paired with their frame by id", f"{get('lists_paired')}/{get('lists')}"),
                         ("deepest subscription queue (1/s samples)", get("subscription_depth_max")),
                         ("subscription queues seen", get("subscription_queues_seen")),
                         ("messages queued on the broker, max", get("queued_total_max"))):
        row(label, value)
    for name, depth in sorted(figures.get("subscription_depths", {}).items()):
        out.append("    %-36s %8d deep at most" % (name, depth))
    for role, before, after in a.cpu:
        row(f"CPU {role}", cpu_percent(before, after, span), " %")

    least = min(float(published), float(standalone_fps))
    goal_fps = "%.1f" % (0.9 * least)
    goal_latency = "%.1f" % (float(detect_ms) + 30)
    ratio = "%.2f" % (float(shown) / least) if least > 0 else "-"
    over = "-" if p50 == "-" else "%.1f" % (float(p50) - float(detect_ms))
    out.append(f"  goal: shown >= 0.9 x min(published, standalone) = {goal_fps} /s: "
               f"{verdict(float(shown) >= float(goal_fps))} (ratio {ratio})")
    out.append(f"  goal: latency p50 <= standalone detection + 30 ms = {goal_latency} ms: "
               f"{verdict(p50 != '-' and float(p50) <= float(goal_latency))} (detection + {over} ms)")

    if a.overload:
        # Each end of the run: its first and its last minute (or half the run).
        window = "%.3f" % min(span / 2, 60)
        first = analyse(a.start, float("%.3f" % (a.start + float(window))))
        last = analyse(float("%.3f" % (a.end - float(window))), a.end)
        age_first, age_last = get("list_age_p95_ms", first), get("list_age_p95_ms", last)
        rss_first, rss_last = get("broker_rss_kib_last", first), get("broker_rss_kib_last", last)
        age_ratio, rss_ratio = ratio_of(age_last, age_first), ratio_of(rss_last, rss_first)
        goal = lambda r, most: "-" if r == "-" else verdict(float(r) <= most)
        out.append(f"  overload: first and last {window} s of the run")
        out.append("  %-38s %8s ms, last %s ms (ratio %s)" % (
            "age p95 behind the lists: first", age_first, age_last, age_ratio))
        out.append("  %-38s %8s KiB, last %s KiB (ratio %s)" % (
            "broker RSS at the end of the first", rss_first, rss_last, rss_ratio))
        out.append(f"  goal: age p95 of the last part at most 20 % above the first's: "
                   f"{goal(age_ratio, 1.2)} (ratio {age_ratio})")
        out.append(f"  goal: broker RSS at the end at most 10 % above the first's: "
                   f"{goal(rss_ratio, 1.1)} (ratio {rss_ratio})")
        if a.flat_out:
            out += flat_out_lines(a, figures, first, last, get)
    return out


def counted_between(path, word, start, end):
    """(count, first stamp, last stamp) between the first and the last of a
    program's "WORD N frames" lines in [start, end), where N counts up:
    display_demo's "shown", camera_host's "published"."""
    counts = [(float(f[0]), int(f[2])) for f in (line.split() for line in open(path))
              if len(f) > 3 and f[1] == word and f[3] == "frames" and f[2].isdigit()
              and start <= float(f[0]) < end]
    if len(counts) < 2:
        return None, start, end
    return counts[-1][1] - counts[0][1], counts[0][0], counts[-1][0]


def flat_out_lines(a, figures, first, last, get):
    """The goals of --flat-out: bounded queues and storage, young lists, and
    the lists' frames shown with their own circles."""
    out = []
    logs = lambda name: os.path.join(a.work, name)
    prefetch = 16
    depth = get("subscription_depth_max")
    depth_samples = figures.get("subscription_depth_samples", [])
    over = sum(1 for d in depth_samples if d > 2 * prefetch)
    store_first, store_last = get("storage_mean_kib", first), get("storage_mean_kib", last)
    store_ratio = ratio_of(store_last, store_first)
    detect_ms = mean_detection_time(logs("facedetect_host.log"))
    age = get("list_age_p95_ms")
    age_goal = "-" if detect_ms == "-" else "%.1f" % (2 * float(detect_ms) + 200)
    shown, t0, t1 = counted_between(logs("display_demo.log"), "shown", a.start, a.end)
    lists = probe_figures(logs("probe.log"), lambda t: t0 <= t < t1)[1]["lists"]
    share = "-" if shown is None or lists == 0 else "%.2f" % (shown / lists)
    shots = [line.split()[0] for line in open(a.screenshots)] if a.screenshots else []
    own = sum(1 for s in shots if s == "ok")
    shot_share = "-" if not shots else "%.2f" % (own / len(shots))
    broker = "without the project's policies" if a.no_policies else "with the project's policies"
    out.append(f"  flat out: camera as fast as frames come, detector on one core, broker {broker}")
    if a.core_others is not None:
        out.append("  %-38s %8s %%" % ("other programs on the detector's core", a.core_others))
    out.append("  %-38s %8s KiB, last %s KiB (ratio %s)" % (
        "broker storage (RSS + disk), mean: first", store_first, store_last, store_ratio))
    out.append("  %-38s %8s of %d in the window" % ("lists' frames shown by the display", shown, lists))
    out.append("  %-38s %8s of %d" % ("screenshots with their own circles", own, len(shots)))
    out.append(f"  goal: deepest subscription queue <= 2 x prefetch = {2 * prefetch}: "
               f"{verdict(depth != '-' and float(depth) <= 2 * prefetch)} ({depth}; "
               f"{over} of {len(depth_samples)} samples deeper)")
    out.append(f"  goal: storage of the last part within 10 % of the first's: "
               f"{verdict(store_ratio != '-' and abs(float(store_ratio) - 1) <= 0.1)} (ratio {store_ratio})")
    out.append(f"  goal: lists' age p95 <= 2 x detection ({detect_ms} ms) + 200 = {age_goal} ms: "
               f"{verdict('-' not in (age, age_goal) and float(age) <= float(age_goal))} ({age} ms)")
    out.append(f"  goal: >= 90 % of the lists' frames shown: "
               f"{verdict(share != '-' and float(share) >= 0.9)} (share {share})")
    out.append(f"  goal: >= 90 % of the screenshots show their frame's own circles: "
               f"{verdict(shot_share != '-' and float(shot_share) >= 0.9)} (share {shot_share})")
    return out


def pool_run(folder):
    """One pool run's figures from its folder: run.txt (the report's samples),
    probe.log (the lists) and camera_host.log (the frames)."""
    run = {}
    for line in open(os.path.join(folder, "run.txt")):
        f = line.split()
        if f:
            run[f[0]] = [float(v) for v in f[1:]]
    n = int(run["detectors"][0])
    start, end = run["window"]
    span = end - start
    (cpu0, broker0, camera0, busy0), (cpu1, broker1, camera1, busy1) = run["start"], run["end"]
    named, twice, lists = set(), 0, 0
    for f in stamped(os.path.join(folder, "probe.log"), "faces"):
        if f[2] == "undecodable":
            continue
        lists += start <= float(f[1]) < end
        ident, _ = identity(f, "cid")
        if ident is not None:
            twice += ident in named
            named.add(ident)
    frames, t0, t1 = counted_between(os.path.join(folder, "camera_host.log"), "published", start, end)
    pinned = bool(run["pinned"][0])
    own = cpu1 - cpu0
    return {
        "detectors": n,
        "frames_per_s": None if frames is None else frames / (t1 - t0),
        "lists_per_s": lists / span,
        "named_twice": twice,
        "cpu_per_detector": 100 * own / span / n,
        # What else ran on the detectors' cores: their busy time less the
        # detectors' own CPU time, as a share of the cores.
        "others_on_cores": 100 * max(0.0, (busy1 - busy0) - own) / span / n if pinned else None,
        "cpu_broker": 100 * (broker1 - broker0) / span,
        "cpu_camera": 100 * (camera1 - camera0) / span,
        "load": run["load"],
        "pinned": pinned,
    }


def pool_lines(a, runs):
    """The scaling table, each run beside one detector and the ideal (N x the
    mean rate of the runs of one detector), and the goal."""
    what = f", facedetect_host {a.detector_args}" if a.detector_args else ""
    placing = ("broker, camera and each detector on cores of their own" if all(r["pinned"] for r in runs)
               else "all sharing the cores")
    out = ["", f"pool scaling: {a.seconds} s per run, camera frame period {a.frame_length} ms, "
               f"one OpenCV thread per detector{what}; {placing}"]
    out.append("  %9s %9s %8s %7s %9s %10s %9s %6s %9s %7s %7s %7s %10s" % (
        "detectors", "frames/s", "lists/s", "x one", "of ideal", "per CPU s", "of ideal",
        "twice", "CPU/det.", "others", "broker", "camera", "load"))
    for r in runs:
        r["lists"] = float("%.1f" % r["lists_per_s"])
        # Lists per CPU second of the detectors: the rate with the time
        # other programs took from them put back.
        cpu = r["detectors"] * r["cpu_per_detector"] / 100
        r["per_cpu"] = float("%.1f" % (r["lists"] / cpu)) if cpu > 0 else None
    mean = lambda key: (lambda v: sum(v) / len(v) if v else None)(
        [r[key] for r in runs if r["detectors"] == 1 and r[key] is not None])
    base, base_cpu = mean("lists"), mean("per_cpu")
    pct = lambda v: "-" if v is None else "%.0f %%" % v
    for r in runs:
        r["x_one"] = r["lists"] / base if base else None
        r["of_ideal"] = r["lists"] / (r["detectors"] * base) if base else None
        r["of_ideal_cpu"] = r["per_cpu"] / base_cpu if base_cpu and r["per_cpu"] else None
        out.append("  %9d %9s %8.1f %7s %9s %10s %9s %6d %9s %7s %7s %7s %10s" % (
            r["detectors"], shown_value(r["frames_per_s"]), r["lists"],
            "-" if base is None else "%.2f" % r["x_one"],
            "-" if base is None else pct(100 * r["of_ideal"]),
            shown_value(r["per_cpu"]), "-" if r["of_ideal_cpu"] is None else pct(100 * r["of_ideal_cpu"]),
            r["named_twice"], pct(r["cpu_per_detector"]), pct(r["others_on_cores"]),
            pct(r["cpu_broker"]), pct(r["cpu_camera"]), "%.1f-%.1f" % tuple(r["load"])))
    out.append("  x one and of ideal: against %s lists/s, the mean of the runs of one detector (ideal: N x that);"
               % ("-" if base is None else "%.1f" % base))
    out.append("  per CPU s: lists per CPU second of the detectors, of ideal: against one's %s; others: what"
               % ("-" if base_cpu is None else "%.1f" % base_cpu))
    out.append("  other programs took of the detectors' cores; CPU as a share of one core; load: the 1-minute")
    out.append("  load average at the start and the end of the run")
    fours = [r["x_one"] for r in runs if r["detectors"] == 4 and r.get("x_one") is not None]
    if fours:
        ratio = "%.2f" % (sum(fours) / len(fours))
        out.append(f"  goal: 4 detectors >= 3.4 x the lists /s of one: "
                   f"{verdict(float(ratio) >= 3.4)} (ratio {ratio})")
    return out


def plotting():
    """The plots module, or None (said) where matplotlib is missing."""
    try:
        import plots
        return plots
    except ImportError:
        print("analyse.py: no plots: matplotlib is missing (Debian python3-matplotlib)", file=sys.stderr)
        return None


def write_text(folder, name, lines):
    """The report's lines, as printed, into FOLDER/NAME."""
    with open(os.path.join(folder, name), "w") as out:
        out.write("\n".join(lines).lstrip("\n") + "\n")


def cpu_sample(text):
    """ROLE=BEFORE:AFTER (CPU seconds at the start and the end of the run)."""
    try:
        role, seconds = text.split("=", 1)
        before, after = seconds.split(":")
        return role, float(before), float(after)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not ROLE=BEFORE:AFTER")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = p.add_subparsers(dest="command", required=True)

    f = commands.add_parser("figures", help="the figures of one time window, as JSON")
    f.add_argument("--probe", required=True, help="pipeline_probe log")
    f.add_argument("--shown", required=True, help="display_probe --marks log")
    f.add_argument("--broker-samples", help="the report's once-a-second broker samples")
    f.add_argument("--start", type=float, required=True)
    f.add_argument("--end", type=float, required=True)

    fp = commands.add_parser("frame-period", help="the camera frame period (ms) to use")
    fp.add_argument("--standalone", required=True, help="detect_frames' result line")
    fp.add_argument("--overload", action="store_true", help="three times the detection rate")

    r = commands.add_parser("report", help="the report's lines")
    r.add_argument("--work", required=True,
                   help="the report's folder: probe.log, display_probe.log, "
                        "broker_samples.log and facedetect_host.log")
    r.add_argument("--standalone", required=True, help="detect_frames' result line")
    r.add_argument("--hop", required=True, help="frame_hop's result line")
    r.add_argument("--start", type=float, required=True, help="epoch time the measuring began")
    r.add_argument("--end", type=float, required=True, help="epoch time it ended")
    r.add_argument("--seconds", type=int, required=True, help="the measuring time asked for")
    r.add_argument("--cores", type=int, required=True)
    r.add_argument("--frame-length", type=int, required=True, help="the camera frame period (ms)")
    r.add_argument("--overload", action="store_true")
    r.add_argument("--flat-out", action="store_true",
                   help="the camera as fast as frames come, the detector on one core")
    r.add_argument("--no-policies", action="store_true", help="the broker ran without policies")
    r.add_argument("--screenshots", help="the lines of the screenshots' checks (ok|bad ...)")
    r.add_argument("--core-others", help="percent of the detector's core other programs took")
    r.add_argument("--cpu", type=cpu_sample, action="append", default=[],
                   metavar="ROLE=BEFORE:AFTER", help="CPU seconds of one process (repeatable)")
    r.add_argument("--plots", metavar="DIR",
                   help="write report.txt and the plots (latency.png, rates.png, broker.png) there")
    pl = commands.add_parser("pool", help="the lines of --detectors")
    pl.add_argument("runs", nargs="+", metavar="DIR",
                    help="one run's folder (run.txt, probe.log, camera_host.log), in their order")
    pl.add_argument("--seconds", type=int, required=True, help="the measuring time of each run")
    pl.add_argument("--frame-length", type=int, required=True, help="the camera frame period (ms)")
    pl.add_argument("--detector-args", default="", help="the detectors' further flags, for the title")
    pl.add_argument("--plots", metavar="DIR", help="write pool.txt and pool.png there")
    a = p.parse_args()

    if a.command == "figures":
        print(json.dumps(window_figures(a.probe, a.shown, a.broker_samples, a.start, a.end)))
    elif a.command == "pool":
        runs = [pool_run(folder) for folder in a.runs]
        lines = pool_lines(a, runs)
        print("\n".join(lines))
        if a.plots:
            write_text(a.plots, "pool.txt", lines)
            plots = plotting()
            if plots:
                print(f"  plot: {plots.pool(a.plots, runs, lines[1].strip())}")
    elif a.command == "frame-period":
        print(frame_period(float(standalone_ms(a.standalone)), a.overload))
    else:
        if a.end <= a.start:
            p.error("--end must come after --start")
        lines = report_lines(a)
        print("\n".join(lines))
        if a.plots:
            write_text(a.plots, "report.txt", lines)
            plots = plotting()
            logs = lambda name: os.path.join(a.work, name)
            samples = {}
            window_figures(logs("probe.log"), logs("display_probe.log"), None, a.start, a.end, samples)
            for path in plots.report(a.plots, samples, logs("broker_samples.log"), a.start, a.end,
                                     lines[1].strip()) if plots else []:
                print(f"  plot: {path}")


if __name__ == "__main__":
    main()
