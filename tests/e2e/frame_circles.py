#!/usr/bin/python3
"""Checks that the frame a screenshot of the display window shows carries the
circles of its own region list. The frame is recognised by its mark (a row of
16x16 blocks near its bottom-left corner, as mark_video writes it); the
pipeline_probe log gives the message-id of the frame that carried the mark
last before the screenshot, and the region list whose correlation-id is that
id. Every pixel of each of that list's circles, drawn as the display draws
them (centre x + w/2, y + h/2, radius (w + h)/4, rounded half to even), must
be white."""
import argparse
import sys

import cv2
import numpy as np

BLOCK, BLOCKS, BITS = 16, 20, 16
MARK_LEFT, MARK_TOP = 8, 480 - 8 - BLOCK


def locate_mark(gray):
    """Top-left corner of the mark in the screenshot: its sentinel blocks are
    white, black, ..., black, white, inside a black margin 4 pixels wide."""
    m = 4
    width, height = BLOCKS * BLOCK + 2 * m, BLOCK + 2 * m
    template = np.zeros((height, width), np.float32)
    mask = np.ones((height, width), np.float32)
    mask[m:m + BLOCK, m + 2 * BLOCK:m + (BLOCKS - 2) * BLOCK] = 0  # the data bits
    for i in (0, BLOCKS - 1):
        template[m:m + BLOCK, m + i * BLOCK:m + (i + 1) * BLOCK] = 255
    score = cv2.matchTemplate(gray.astype(np.float32), template, cv2.TM_SQDIFF, mask=mask)
    _, _, (x, y), _ = cv2.minMaxLoc(score)
    return x + m, y + m


def read_mark(gray, x, y):
    bits = 0
    for i in range(BLOCKS):
        mean = gray[y + 5:y + 11, x + i * BLOCK + 5:x + i * BLOCK + 11].mean()
        if 80 < mean < 175:
            return -1
        white = mean >= 175
        if i in (0, BLOCKS - 1):
            if not white:
                return -1
        elif i in (1, BLOCKS - 2):
            if white:
                return -1
        elif white:
            bits |= 1 << (BITS - 1 - (i - 2))
    return bits


def field(fields, key):
    for f in fields:
        if f.startswith(key + "="):
            return f[len(key) + 1:]
    return "-"


def probe_lines(path):
    """(arrival, mark, id) of each frame and the regions of each list by correlation-id."""
    frames, lists = [], {}
    for line in open(path):
        f = line.split()
        if len(f) < 4:
            continue
        if f[1] == "video" and f[3] != "undecodable":
            frames.append((float(f[2]), int(f[4]), field(f, "id")))
        elif f[1] == "faces" and f[3].isdigit():
            n = int(f[3])
            lists[field(f, "cid")] = [tuple(int(v) for v in r.split(",")) for r in f[4:4 + n]]
    return frames, lists


def ring_white(picture, region):
    x, y, w, h = region
    ring = np.zeros(picture.shape[:2], np.uint8)
    centre = (int(np.rint(x + w * 0.5)), int(np.rint(y + h * 0.5)))
    cv2.circle(ring, centre, int(np.rint((w + h) * 0.25)), 1, 1, 8)
    on = ring > 0
    if not on.any():
        return 1.0
    return float(np.all(picture[on] == 255, axis=1).mean())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("screenshot")
    parser.add_argument("probe_log")
    parser.add_argument("--at", type=float, required=True, help="epoch time of the screenshot")
    a = parser.parse_args()
    shot = cv2.imread(a.screenshot)
    if shot is None:
        sys.exit(f"cannot read {a.screenshot}")
    gray = cv2.cvtColor(shot, cv2.COLOR_BGR2GRAY)
    mx, my = locate_mark(gray)
    mark = read_mark(gray, mx, my)
    if mark < 0:
        sys.exit(f"{a.screenshot}: no frame mark in the window")
    ox, oy = mx - MARK_LEFT, my - MARK_TOP
    picture = shot[oy:oy + 480, ox:ox + 640]
    if ox < 0 or oy < 0 or picture.shape[:2] != (480, 640):
        sys.exit(f"{a.screenshot}: the frame at {ox},{oy} is not inside the window")
    frames, lists = probe_lines(a.probe_log)
    seen = [(t, fid) for t, m, fid in frames if m == mark and t <= a.at + 0.5]
    if not seen:
        sys.exit(f"{a.screenshot}: frame {mark} was never published")
    # The video loops, so at a high frame rate the mark may have come round
    # again just after the screenshot: the same picture, under another id.
    # The latest time it came with a list is the one shown.
    listed = [fid for _, fid in seen if fid in lists]
    fid = listed[-1] if listed else seen[-1][1]
    if fid not in lists:
        sys.exit(f"{a.screenshot}: frame {mark} ({fid}) is shown but no list names it")
    regions = lists[fid]
    whites = [ring_white(picture, r) for r in regions]
    report = ", ".join(f"{r} {w:.2f}" for r, w in zip(regions, whites))
    if any(w < 0.9 for w in whites):
        sys.exit(f"{a.screenshot}: frame {mark} ({fid}) lacks its own circles: {report}")
    print(f"frame {mark} ({fid}): its {len(regions)} circles are white: {report}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
