"""The plots of bench/pipeline/report, as PNG files (matplotlib, Agg).

  report  latency.png: histograms of camera-to-display latency, image-to-list
          time and the age of the pictures behind the lists; rates.png: frames
          published, lists and frames shown in each second of the run;
          broker.png: the broker's storage and its deepest subscription queue
          over the run, where it was sampled
  pool    pool.png: region lists per second against the pool size beside the
          ideal (N x one detector's rate), and each run's share of the ideal

Each function returns the paths it wrote."""
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend)


def _save(fig, folder, name):
    path = os.path.join(folder, name)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path


def _histogram(ax, values, label):
    if values:
        ax.hist(values, bins=40, color="tab:blue")
        ax.axvline(sorted(values)[len(values) // 2], color="black", linestyle="--", label="p50")
        ax.legend()
    else:
        ax.text(0.5, 0.5, "no samples", ha="center", va="center", transform=ax.transAxes)
    ax.set_xlabel(label + " (ms)")
    ax.set_ylabel("count")


def _per_second(times, start, end):
    """Counts of TIMES in each whole second from START; the seconds' middles."""
    seconds = max(1, int(end - start))
    counts = [0] * seconds
    for t in times:
        i = int(t - start)
        if 0 <= i < seconds:
            counts[i] += 1
    return [i + 0.5 for i in range(seconds)], counts


def report(folder, samples, broker_log, start, end, title):
    paths = []
    fig, axes = plt.subplots(1, 3, figsize=(13, 3.8))
    for ax, key, label in zip(axes, ("latency_ms", "image_to_list_ms", "age_ms"),
                              ("camera-to-display latency", "image on topic to its list",
                               "age of the picture behind a list")):
        _histogram(ax, samples.get(key, []), label)
        ax.set_title(label, fontsize=10)
    fig.suptitle(title, fontsize=9)
    paths.append(_save(fig, folder, "latency.png"))

    fig, ax = plt.subplots(figsize=(9, 3.8))
    top = 1
    for key, label, style in (("video_t", "frames published", "-"), ("faces_t", "region lists", "--"),
                              ("shown_t", "frames shown", ":")):
        x, y = _per_second(samples.get(key, []), start, end)
        ax.plot(x, y, style, label=label)
        top = max([top] + y)
    ax.set_xlabel("seconds into the measuring time")
    ax.set_ylabel("per second")
    ax.set_ylim(0, top * 1.2)
    ax.legend(loc="lower right")
    ax.set_title(title, fontsize=9)
    paths.append(_save(fig, folder, "rates.png"))

    storage, depth = broker_series(broker_log, start, end)
    if storage or depth:
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(9, 5.5), sharex=True)
        top.plot([t for t, _ in storage], [kib / 1024 for _, kib in storage])
        top.set_ylabel("broker RSS + disk (MiB)")
        top.set_ylim(bottom=0)
        bottom.plot([t for t, _ in depth], [d for _, d in depth], drawstyle="steps-post")
        bottom.set_ylabel("deepest subscription queue")
        bottom.set_xlabel("seconds into the measuring time")
        bottom.set_ylim(0, max([4] + [d for _, d in depth]) * 1.2)
        top.set_title(title, fontsize=9)
        paths.append(_save(fig, folder, "broker.png"))
    return paths


def broker_series(path, start, end):
    """(seconds in, KiB of RSS + disk) and (seconds in, deepest amq.gen- queue)
    of each sample of the report's broker log in [start, end)."""
    storage, depth = {}, {}
    if not path or not os.path.exists(path):
        return [], []
    for line in open(path):
        f = line.split()
        if len(f) < 3:
            continue
        t = float(f[0])
        if not start <= t < end:
            continue
        if f[1] in ("rss", "disk") and f[2].isdigit():
            storage[t - start] = storage.get(t - start, 0) + int(f[2])
        elif f[1] == "queue" and len(f) >= 4 and f[3].isdigit() and f[2].startswith("amq.gen-"):
            depth[t - start] = max(depth.get(t - start, 0), int(f[3]))
    return sorted(storage.items()), sorted(depth.items())


def pool(folder, runs, title):
    """RUNS: the pool's runs with the table's figures (lists, of_ideal,
    of_ideal_cpu) worked out."""
    sizes = sorted({r["detectors"] for r in runs})
    mean = lambda n, key: (lambda v: sum(v) / len(v) if v else 0)(
        [r[key] for r in runs if r["detectors"] == n and r.get(key) is not None])
    base = mean(1, "lists") if any(r["detectors"] == 1 for r in runs) else None
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5))
    left.plot([r["detectors"] for r in runs], [r["lists"] for r in runs], "o",
              color="tab:blue", label="measured (each run)")
    left.plot(sizes, [mean(n, "lists") for n in sizes], "-", color="tab:blue")
    if base:
        left.plot([0] + sizes, [0] + [n * base for n in sizes], "--", color="gray",
                  label="ideal: N x one (%.1f /s)" % base)
        x = range(len(sizes))
        right.bar([i - 0.2 for i in x], [100 * mean(n, "of_ideal") for n in sizes], 0.4,
                  color="tab:blue", label="lists /s")
        right.bar([i + 0.2 for i in x], [100 * mean(n, "of_ideal_cpu") for n in sizes], 0.4,
                  color="tab:green", label="lists per detector CPU second")
        right.set_xticks(list(x))
        right.set_xticklabels([str(n) for n in sizes])
        right.axhline(100, color="gray", linestyle="--")
        right.axhline(85, color="tab:red", linestyle=":", label="goal for 4: 3.4 x one (85 %)")
        right.legend(loc="lower left", fontsize=8)
    left.set_xlabel("pooled detectors")
    left.set_ylabel("region lists per second")
    left.set_xticks(sizes)
    left.set_xlim(left=0)
    left.set_ylim(bottom=0)
    left.legend(loc="upper left")
    right.set_xlabel("pooled detectors")
    right.set_ylabel("share of the ideal (%)")
    right.set_ylim(0, 120)
    fig.suptitle(title, fontsize=9)
    return _save(fig, folder, "pool.png")
