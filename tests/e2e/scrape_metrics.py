#!/usr/bin/python3
"""Scrapes a /metrics URL and parses it with prometheus_client's text parser.

usage: scrape_metrics.py URL
Prints one line per sample, "NAME{LABELS} VALUE", labels sorted; fails when the
page does not parse or a counter's name lacks _total.
"""
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    with urllib.request.urlopen(sys.argv[1], timeout=5) as response:
        text = response.read().decode("utf-8")
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            if family.type == "counter" and not sample.name.endswith(("_total", "_created")):
                raise SystemExit(f"counter sample without _total: {sample.name}")
            labels = ",".join(f'{k}="{v}"' for k, v in sorted(sample.labels.items()))
            print(f"{sample.name}{{{labels}}} {sample.value:g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
