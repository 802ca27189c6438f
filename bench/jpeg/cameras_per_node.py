#!/usr/bin/python3
"""Cameras per broker node, raw against JPEG frames: N camera_hosts at 30 frames/s
(--frame-length 33, each its own --source-id) on the sample video, each watched by
one aq_monitor that takes every frame, raising N until a camera delivers under
28.5 frames/s or its age p95 passes 200 ms. Prints, for each encoding and N, the
slowest camera's rate, the worst age p95 and the CPU of the cameras, the broker
and the subscribers (cores, and ms per delivered frame).

Needs a broker (eval "$(scripts/broker env)") and its process id (--broker-pid,
or ZANTHIC_BROKER_DIR/rabbitmq.pid)."""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return 0.0


def topic(source_id):
    return "vision.VideoTopic1.%s; {create: always, node: {type: topic}}" % source_id


def run_step(args, encoding, n):
    """One step of n cameras; returns the figures of its measuring window."""
    tag = "%s%d" % (encoding[0], os.getpid() % 10000)
    ids = ["b%s-%d-%d" % (tag, n, i) for i in range(n)]
    seconds = args.warmup + args.window
    monitors = [subprocess.Popen([args.bin + "/aq_monitor", "--json", "--seconds", str(seconds + 1),
                                  topic(s)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True) for s in ids]
    time.sleep(2)  # subscribed before the first frame
    cameras = [subprocess.Popen([args.bin + "/camera_host", "--source", args.video, "--loop",
                                 "--frame-length", "33", "--source-id", s, "--start-now",
                                 "--encoding", encoding, "--status-interval", "60"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for s in ids]
    started = time.time()
    time.sleep(args.warmup)

    def cpu():
        return (sum(cpu_seconds(p.pid) for p in cameras), cpu_seconds(args.broker_pid),
                sum(cpu_seconds(p.pid) for p in monitors))
    before, t0 = cpu(), time.time()
    time.sleep(args.window)
    after, t1 = cpu(), time.time()
    for p in cameras:
        p.send_signal(signal.SIGTERM)
    rates, ages = [], []
    for p in monitors:
        out, _ = p.communicate(timeout=seconds + 30)
        lines = [json.loads(l) for l in out.splitlines() if l.startswith("{")]
        # The report lines of the measuring window: skip those of the warm-up.
        window = lines[args.warmup:args.warmup + args.window] or lines[-args.window:]
        rates.append(sum(l["messages_per_s"] for l in window) / max(1, len(window)))
        p95 = sorted(l["age_p95_ms"] for l in window if l["age_p95_ms"] is not None)
        ages.append(p95[len(p95) // 2] if p95 else float("inf"))
    for p in cameras:
        try:
            p.wait(timeout=15)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    span = t1 - t0
    delivered = sum(rates) * span
    cores = [(a - b) / span for a, b in zip(after, before)]
    per_frame = [1000 * (a - b) / delivered if delivered else 0 for a, b in zip(after, before)]
    return {"encoding": encoding, "cameras": n, "slowest_fps": min(rates),
            "total_fps": sum(rates), "worst_age_p95_ms": max(ages),
            "cores": dict(zip(("cameras", "broker", "subscribers"), cores)),
            "ms_per_frame": dict(zip(("cameras", "broker", "subscribers"), per_frame)),
            "seconds": round(time.time() - started, 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.environ.get("ZANTHIC_BUILD_DIR", os.path.join(root, "build"))
    parser.add_argument("--bin", default=os.path.join(build, "bin"))
    parser.add_argument("--video", default=os.path.join(build, "share", "sample.avi"))
    parser.add_argument("--broker-pid", type=int, default=0)
    parser.add_argument("--encodings", default="raw,jpeg")
    parser.add_argument("--counts", default="10,20,30,40,50,60",
                        help="camera counts tried in turn, for each encoding")
    parser.add_argument("--keep-going", action="store_true",
                        help="try every count, also past the first that misses the goal")
    parser.add_argument("--warmup", type=int, default=4, help="seconds before measuring")
    parser.add_argument("--window", type=int, default=8, help="seconds measured")
    args = parser.parse_args()
    if not args.broker_pid:
        pid_file = os.path.join(os.environ.get("ZANTHIC_BROKER_DIR", ""), "rabbitmq.pid")
        try:
            args.broker_pid = int(open(pid_file).read().strip())
        except (OSError, ValueError):
            sys.exit("cameras_per_node: give --broker-pid or ZANTHIC_BROKER_DIR")
    print("load average before: %s" % open("/proc/loadavg").read().split()[:3], flush=True)
    for encoding in args.encodings.split(","):
        for n in (int(c) for c in args.counts.split(",")):
            r = run_step(args, encoding, n)
            ok = r["slowest_fps"] >= 28.5 and r["worst_age_p95_ms"] <= 200
            print("%-4s N=%3d: slowest %.1f fps, total %.0f fps, worst age p95 %.0f ms; cores "
                  "cameras %.2f broker %.2f subscribers %.2f; ms CPU per frame cameras %.2f "
                  "broker %.3f subscribers %.2f; load %s%s" % (
                      encoding, n, r["slowest_fps"], r["total_fps"], r["worst_age_p95_ms"],
                      r["cores"]["cameras"], r["cores"]["broker"], r["cores"]["subscribers"],
                      r["ms_per_frame"]["cameras"], r["ms_per_frame"]["broker"],
                      r["ms_per_frame"]["subscribers"],
                      open("/proc/loadavg").read().split()[0], "" if ok else "  <- below the goal"),
                  flush=True)
            if not ok and not args.keep_going:
                break


main()
