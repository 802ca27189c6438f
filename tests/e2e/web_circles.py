#!/usr/bin/python3
"""frame_circles.py for a screenshot of display_web's page: the same check
that the frame shown carries the circles of its own region list, with the
white of a JPEG. The pixels of a one-pixel circle come back from the JPEG
coding a little off white, so a ring pixel counts as white when each of its
channels is at least --level (a face's own pixels are darker)."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_circles  # noqa: E402

LEVEL = 160


def ring_near_white(picture, region):
    x, y, w, h = region
    ring = np.zeros(picture.shape[:2], np.uint8)
    centre = (int(np.rint(x + w * 0.5)), int(np.rint(y + h * 0.5)))
    frame_circles.cv2.circle(ring, centre, int(np.rint((w + h) * 0.25)), 1, 1, 8)
    on = ring > 0
    if not on.any():
        return 1.0
    return float(np.all(picture[on] >= LEVEL, axis=1).mean())


if __name__ == "__main__":
    if "--level" in sys.argv:
        i = sys.argv.index("--level")
        LEVEL = int(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    frame_circles.ring_white = ring_near_white
    sys.exit(frame_circles.main())
