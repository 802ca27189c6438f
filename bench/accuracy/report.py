"""The markdown tables and the PNG plots of one run."""

import math
import os

import scoring


def _f(value, digits=3):
    return "-" if value is None or (isinstance(value, float) and math.isnan(value)) \
        else f"{value:.{digits}f}"


def summary_table(rows):
    """rows: (setting, threshold, set name, totals)."""
    out = ["| setting | score >= | set | images | faces | recall IoU>=0.5 | recall IoU>=0.3 "
           "| FP/image | ms/frame |",
           "|---|---|---|---|---|---|---|---|---|"]
    for name, threshold, set_name, t in rows:
        out.append(f"| {name} | {_f(threshold, 2)} | {set_name} | {t['images']} | {t['faces']} "
                   f"| {_f(scoring.recall(t))} | {_f(scoring.recall(t, 'hit30'))} "
                   f"| {_f(scoring.fp_per_image(t))} | {_f(scoring.ms_per_image(t), 1)} |")
    return "\n".join(out)


BREAKDOWN = (("size", scoring.SIZE_BINS, "px"), ("angle", scoring.ANGLE_BINS, "deg"),
             ("blur", scoring.BLUR_BINS, "blur"))


def breakdown_table(rows):
    """Recall at IoU >= 0.5 on the synthetic set by face size, angle and blur."""
    head = ["setting", "score >="]
    for key, bins, unit in BREAKDOWN:
        head += [f"{label} {unit}" for _l, _h, label in bins]
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    counts = None
    for name, threshold, t in rows:
        cells = [name, _f(threshold, 2)]
        row_counts = ["faces", ""]
        for key, bins, _unit in BREAKDOWN:
            for _label, value, count in scoring.binned_recall(t, key, bins):
                cells.append(_f(value))
                row_counts.append(str(count))
        out.append("| " + " | ".join(cells) + " |")
        counts = row_counts
    if counts:
        out.append("| " + " | ".join(counts) + " |")
    return "\n".join(out)


def sweep_table(sweeps):
    """sweeps: setting -> [(threshold, totals)] on the synthetic set."""
    out = ["| setting | score >= | recall IoU>=0.5 | recall IoU>=0.3 | FP/image |",
           "|---|---|---|---|---|"]
    for name, points in sweeps.items():
        for threshold, t in points:
            out.append(f"| {name} | {_f(threshold, 2)} | {_f(scoring.recall(t))} "
                       f"| {_f(scoring.recall(t, 'hit30'))} | {_f(scoring.fp_per_image(t))} |")
    return "\n".join(out)


def recommend(sweeps, ms, goals):
    """For each (recall, FP/image) goal: the quickest setting and lowest
    threshold that meets it on the synthetic set, or the nearest miss."""
    lines = []
    for min_recall, max_fp, only in goals:
        best = None
        for name, points in sweeps.items():
            if only and only not in name:
                continue
            for threshold, t in points:
                r, fp = scoring.recall(t), scoring.fp_per_image(t)
                if r >= min_recall and fp <= max_fp:
                    key = (ms.get(name, 0.0), threshold)
                    if best is None or key < best[0]:
                        best = (key, name, threshold, r, fp)
                    break
        scope = f" ({only})" if only else ""
        if best:
            _k, name, threshold, r, fp = best
            lines.append(f"- recall >= {min_recall:.2f} at <= {max_fp:.2f} FP/image{scope}: "
                         f"**{name}, score >= {threshold:.2f}** (recall {r:.3f}, "
                         f"{fp:.3f} FP/image, {ms.get(name, float('nan')):.1f} ms/frame)")
        else:
            lines.append(f"- recall >= {min_recall:.2f} at <= {max_fp:.2f} FP/image{scope}: "
                         "no setting of this run")
    return "\n".join(lines)


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def _finish(plt, fig, ax, path, xlabel, title):
    """Labels, legend and the PNG, alike in every plot."""
    ax.set_xlabel(xlabel)
    ax.set_ylabel("recall (IoU >= 0.5)")
    ax.set_ylim(0, 1)
    ax.grid(True, alpha=0.3)
    ax.set_title(title)
    ax.legend(fontsize=8, loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def plot_roc(path, sweeps, points, colours):
    """Recall against false positives per image as the threshold moves; one
    curve a setting, unscored settings (the cascade) as points. colours: one
    a setting, the same in every plot."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 5))
    for name, curve in sweeps.items():
        xs = [scoring.fp_per_image(t) for _th, t in curve]
        ys = [scoring.recall(t) for _th, t in curve]
        line, = ax.plot(xs, ys, marker=".", label=name, color=colours[name])
        for (th, _t), x, y in zip(curve, xs, ys):
            ax.annotate(f"{th:.2f}", (x, y), fontsize=6, color=line.get_color(),
                        textcoords="offset points", xytext=(3, 3))
    for name, t in points.items():
        ax.plot([scoring.fp_per_image(t)], [scoring.recall(t)], marker="*", markersize=12,
                linestyle="none", label=name, color=colours[name])
    ax.set_xscale("symlog", linthresh=0.01)
    _finish(plt, fig, ax, path, "false positives per image",
            "Synthetic set: recall against false positives (labels: score threshold)")


def plot_size(path, rows, colours):
    """Recall against face size, one line a setting."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 5))
    labels = [label for _l, _h, label in scoring.FINE_SIZE_BINS]
    for name, threshold, t in rows:
        values = [v for _label, v, _n in scoring.binned_recall(t, "fine size", scoring.FINE_SIZE_BINS)]
        suffix = f" (score >= {threshold:.2f})" if threshold is not None else ""
        ax.plot(range(len(labels)), values, marker="o", label=name + suffix,
                color=colours[name])
    ax.set_xticks(range(len(labels)))
    ax.set_xticklabels(labels, rotation=30)
    _finish(plt, fig, ax, path, "face side (px)", "Synthetic set: recall by face size")


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
