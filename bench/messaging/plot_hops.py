#!/usr/bin/python3
"""Plots bench_messaging's hop times: a histogram of ours against plain Proton C++ per body kind.

usage: plot_hops.py HOPS.csv OUT_DIR   (HOPS.csv: client,kind,round,ms)
"""
import csv
import os
import sys


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("plot_hops: no matplotlib (Debian python3-matplotlib): no plots", file=sys.stderr)
        return 1
    hops = {}
    with open(sys.argv[1], newline="") as f:
        for row in csv.DictReader(f):
            hops.setdefault(row["kind"], {}).setdefault(row["client"], []).append(float(row["ms"]))
    for kind, clients in sorted(hops.items()):
        fig, ax = plt.subplots(figsize=(7, 4))
        every = [v for values in clients.values() for v in values]
        top = sorted(every)[int(0.99 * (len(every) - 1))] * 1.2
        bins = [top * i / 60 for i in range(61)]
        for client, values in sorted(clients.items()):
            values = sorted(values)
            p50 = values[len(values) // 2]
            ax.hist([min(v, top) for v in values], bins=bins, alpha=0.55,
                    label=f"{client} (p50 {p50:.2f} ms, n={len(values)})")
        ax.set_xlabel("hop, ms (the last bin holds everything beyond)")
        ax.set_ylabel("messages")
        ax.set_title(f"one broker hop, {kind} bodies")
        ax.legend()
        fig.tight_layout()
        path = os.path.join(sys.argv[2], f"hops-{kind}.png")
        fig.savefig(path, dpi=100)
        print(f"plot_hops: wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
