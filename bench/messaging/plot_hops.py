#!/usr/bin/python3
"""Plots bench_messaging's figures: a histogram of the hop times of ours against
plain Proton C++ per body kind (hops-KIND.png) and, given RATES.csv, bars of the
messages a second flat out (rates.png).

usage: plot_hops.py HOPS.csv OUT_DIR [RATES.csv]
  HOPS.csv: client,kind,round,ms   RATES.csv: client,kind,round,per_second
"""
import csv
import os
import sys


def read(path, value):
    """{kind: {client: [value, ...]}} from one of bench_messaging's CSV files."""
    table = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            table.setdefault(row["kind"], {}).setdefault(row["client"], []).append(float(row[value]))
    return table


def plot_hops(plt, hops, out_dir):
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
        save(fig, os.path.join(out_dir, f"hops-{kind}.png"))


def plot_rates(plt, rates, out_dir):
    """One panel a body kind (their rates differ a hundredfold): the median of
    the rounds as a bar, every round as a dot."""
    kinds = sorted(rates)
    fig, axes = plt.subplots(1, len(kinds), figsize=(3.5 * len(kinds), 4), squeeze=False)
    for ax, kind in zip(axes[0], kinds):
        clients = sorted(rates[kind])
        medians = [sorted(rates[kind][c])[len(rates[kind][c]) // 2] for c in clients]
        bars = ax.bar(clients, medians, color=["C0", "C1"][: len(clients)], alpha=0.7)
        for i, c in enumerate(clients):
            ax.plot([i] * len(rates[kind][c]), rates[kind][c], "k.", markersize=6)
        for bar, m in zip(bars, medians):
            ax.annotate(f"{m:,.0f}", (bar.get_x() + bar.get_width() / 2, m),
                        ha="center", va="bottom", fontsize=9)
        ax.set_title(f"{kind} bodies flat out")
        ax.set_ylabel("messages a second")
        ax.set_ylim(0, max(v for c in clients for v in rates[kind][c]) * 1.15)
    fig.suptitle("median of the rounds (bar) and each round (dot)", fontsize=9)
    fig.tight_layout()
    save(fig, os.path.join(out_dir, "rates.png"))


def save(fig, path):
    fig.savefig(path, dpi=100)
    print(f"plot_hops: wrote {path}")


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("plot_hops: no matplotlib (Debian python3-matplotlib): no plots", file=sys.stderr)
        return 1
    plot_hops(plt, read(sys.argv[1], "ms"), sys.argv[2])
    if len(sys.argv) == 4:
        plot_rates(plt, read(sys.argv[3], "per_second"), sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
