#!/usr/bin/python3
"""Checks that a screenshot of the display window shows white one-pixel
circles where one of the recent region lists in a pipeline_probe log puts
faces, drawn as the display draws them (centre x + w/2, y + h/2, radius
(w + h)/4, each rounded half to even)."""
import argparse
import sys

import cv2
import numpy as np


def region_lists(log, last):
    lists = []
    for line in open(log):
        # "<stamp> faces <t> <n> <x,y,w,h> x n [cid=... ct=...]": exactly n
        # regions follow the count, then the message's identity.
        f = line.split()
        if len(f) >= 4 and f[1] == "faces" and f[3].isdigit() and int(f[3]) > 0:
            n = int(f[3])
            if len(f) < 4 + n:
                continue
            lists.append([tuple(int(v) for v in r.split(",")) for r in f[4:4 + n]])
    return lists[-last:]


def ring_kernels(regions):
    rings = np.zeros((480, 640), np.uint8)
    beside = np.zeros((480, 640), np.uint8)
    for x, y, w, h in regions:
        centre = (int(np.rint(x + w * 0.5)), int(np.rint(y + h * 0.5)))
        radius = int(np.rint((w + h) * 0.25))
        cv2.circle(rings, centre, radius, 1, 1, 8)
        for r in (radius - 3, radius + 3):
            if r > 0:
                cv2.circle(beside, centre, r, 1, 1, 8)
    beside[rings > 0] = 0
    return rings.astype(np.float32), beside.astype(np.float32)


def best_match(white, regions):
    rings, beside = ring_kernels(regions)
    n_ring, n_beside = rings.sum(), max(beside.sum(), 1)
    on = cv2.filter2D(white, -1, rings, anchor=(0, 0), borderType=cv2.BORDER_CONSTANT) / n_ring
    off = cv2.filter2D(white, -1, beside, anchor=(0, 0), borderType=cv2.BORDER_CONSTANT) / n_beside
    score = on - off
    y, x = np.unravel_index(np.argmax(score), score.shape)
    return on[y, x], off[y, x], (int(x), int(y))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("screenshot")
    parser.add_argument("probe_log")
    parser.add_argument("--last", type=int, default=60, help="region lists to try, newest first")
    args = parser.parse_args()
    shot = cv2.imread(args.screenshot)
    if shot is None:
        sys.exit(f"cannot read {args.screenshot}")
    white = np.all(shot >= 250, axis=2).astype(np.float32)
    lists = region_lists(args.probe_log, args.last)
    if not lists:
        sys.exit("no region list with faces in the probe log")
    for regions in reversed(lists):
        on, off, origin = best_match(white, regions)
        # The ring is white, the pixels just beside it mostly are not.
        if on >= 0.9 and off <= 0.5:
            print(f"white circles for {regions} at image origin {origin} "
                  f"(ring {on:.2f} white, beside it {off:.2f})")
            return 0
    sys.exit(f"no white circles matching any of the last {len(lists)} region lists")


if __name__ == "__main__":
    sys.exit(main())
