"""Writes JPEG records in the input format of fuzz_unpack_jpeg_image (width,
height, channels-and-scale byte, stream) as fuzz seeds: make_jpeg_seeds.py OUTDIR."""
import os
import random
import sys

import cv2
import numpy


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(7)
    noise = numpy.random.default_rng(7)
    for i in range(16):
        w, h, colour = rng.randint(1, 96), rng.randint(1, 96), i % 2 == 1
        shape = (h, w, 3) if colour else (h, w)
        picture = noise.integers(0, 256, shape, dtype=numpy.uint8)
        params = [cv2.IMWRITE_JPEG_QUALITY, rng.choice([10, 50, 80, 100])]
        if i % 4 == 3:
            params += [cv2.IMWRITE_JPEG_PROGRESSIVE, 1]
        ok, stream = cv2.imencode(".jpg", picture, params)
        assert ok
        mode = (1 if colour else 0) | (rng.randint(0, 3) << 1)
        head = bytes([w >> 8, w & 255, h >> 8, h & 255, mode])
        with open(os.path.join(out, "seed%02d" % i), "wb") as f:
            f.write(head + stream.tobytes())


main()
