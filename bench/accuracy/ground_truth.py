"""The three scored sets and their true face boxes.

A true box is the face square, roughly brows to chin and ear to ear, as a
frontal-face cascade draws it: [x, y, width, height] in pixels. Each image
also has ignore boxes: faces that are there but that no one should be asked
to find (cut by the frame edge, turned away). A detection inside one is
neither a hit nor a false positive.
"""

import json
import math
import os

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTOS_JSON = os.path.join(HERE, "photos.json")

FRAME_W, FRAME_H = 640, 480


class DataError(Exception):
    """A photo, the video or a setting that the benchmark cannot use."""


def load_catalogue(path=PHOTOS_JSON):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def read_photo(entry):
    image = cv2.imread(entry["path"], cv2.IMREAD_COLOR)
    if image is None:
        raise DataError(f"cannot read {entry['path']} (Debian package {entry['package']})")
    return image


# --- (c) the photos as they are ---------------------------------------------

def photo_set(catalogue):
    """One item a photo marked whole: its path, true boxes and ignore boxes."""
    items = []
    for entry in catalogue["faces"]:
        if not entry.get("whole"):
            continue
        if not os.path.exists(entry["path"]):
            raise DataError(f"missing {entry['path']} (Debian package {entry['package']})")
        items.append({"image": entry["path"],
                      "faces": [{"box": list(b)} for b in entry["boxes"]],
                      "ignore": [list(b) for b in entry.get("ignore", [])]})
    return items


# --- (a) the sample video -----------------------------------------------------
# The placement below is the one tools/sample_video/makeSampleVideo.cpp draws
# with, step for step (the same truncations), so that the boxes are exact.

_VIDEO_SPRITES = [
    # face box in the photo (the tool's own), grown by 35 % each side into a square crop
    {"face": (177, 67, 95, 95), "margin": 0.35, "path": "astronaut"},
    {"face": (224, 92, 41, 41), "margin": 0.35, "path": "messi"},
]


def _astronaut_path(t):
    phase = math.fmod(t * 1.6 + 0.3, 1.0)
    cx = -120 + phase * (FRAME_W + 240)
    cy = 200 + 60 * math.sin(t * 2 * math.pi * 2)
    size = 150 + 60 * math.sin(t * 2 * math.pi * 3)
    return cx, cy, size


def _messi_path(t):
    if t < 0.2 or (0.62 < t < 0.75):
        return None
    a = t * 2 * math.pi * 2.5
    cx = 420 + 130 * math.cos(a)
    cy = 260 + 110 * math.sin(a)
    if 0.5 < t <= 0.62:
        cy += (t - 0.5) * 4000
    size = 110 + 40 * math.cos(t * 2 * math.pi * 4)
    return cx, cy, size


def _crop_of(face, margin, photo_size):
    x, y, w, h = face
    grow = int(w * margin)
    x0, y0 = max(0, x - grow), max(0, y - grow)
    x1 = min(photo_size[0], x + w + grow)
    y1 = min(photo_size[1], y + h + grow)
    return x0, y0, x1 - x0, y1 - y0


def video_face_boxes(t, photo_sizes):
    """The face boxes at time t (0..1 of the video), unclipped."""
    boxes = []
    for sprite, path in zip(_VIDEO_SPRITES, (_astronaut_path, _messi_path)):
        placed = path(t)
        if placed is None:
            continue
        cx, cy, size = placed
        side = max(8, int(size))
        wx, wy = int(cx) - side // 2, int(cy) - side // 2
        crop = _crop_of(sprite["face"], sprite["margin"], photo_sizes[sprite["path"]])
        sx, sy = side / crop[2], side / crop[3]
        fx, fy, fw, fh = sprite["face"]
        boxes.append([wx + (fx - crop[0]) * sx, wy + (fy - crop[1]) * sy, fw * sx, fh * sy])
    return boxes


def clip_box(box, width, height):
    x0, y0 = max(0.0, box[0]), max(0.0, box[1])
    x1, y1 = min(float(width), box[0] + box[2]), min(float(height), box[1] + box[3])
    if x1 <= x0 or y1 <= y0:
        return None
    return [x0, y0, x1 - x0, y1 - y0]


def split_visible(boxes, width, height, keep=0.75):
    """Faces at least `keep` inside the frame are true boxes (clipped); the
    rest that show at all are ignored."""
    faces, ignore = [], []
    for box in boxes:
        clipped = clip_box(box, width, height)
        if clipped is None:
            continue
        if clipped[2] * clipped[3] >= keep * box[2] * box[3]:
            faces.append({"box": clipped})
        else:
            ignore.append(clipped)
    return faces, ignore


def video_set(video_path, astronaut_path, messi_path, out_dir, step):
    """Every step-th frame of the sample video as a PNG, with its boxes."""
    sizes = {}
    for key, path in (("astronaut", astronaut_path), ("messi", messi_path)):
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        if image is None:
            raise DataError(f"cannot read {path}")
        sizes[key] = (image.shape[1], image.shape[0])
    capture = cv2.VideoCapture(video_path)
    if not capture.isOpened():
        raise DataError(f"cannot open the sample video {video_path} (build it: target sample_video)")
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        frames.append(frame)
    if not frames:
        raise DataError(f"no frames in {video_path}")
    os.makedirs(out_dir, exist_ok=True)
    items = []
    for i in range(0, len(frames), step):
        t = i / len(frames)
        frame = frames[i]
        path = os.path.join(out_dir, f"frame{i:04d}.png")
        cv2.imwrite(path, frame)
        faces, ignore = split_visible(video_face_boxes(t, sizes), frame.shape[1], frame.shape[0])
        items.append({"image": path, "faces": faces, "ignore": ignore})
    return items


# --- (b) the synthetic set ------------------------------------------------------
# Faces cut from the photos, pasted at known places onto photos with no faces.
# A pasted face is scaled so that its face square has the drawn side, turned
# about its centre and blended in through a soft ellipse over the head. Its
# true box is the upright square of that side centred where the face centre
# lands: what a frontal detector draws around a tilted face, rather than the
# axis-aligned bounds of the turned square (up to 37 % wider at 30 degrees).

SIZE_RANGE = (20.0, 200.0)
MAX_ANGLE = 30.0
MAX_BLUR = 0.05       # Gaussian sigma as a share of the face side
BRIGHTNESS = (0.5, 1.5)


def _face_sources(catalogue):
    sources = []
    for entry in catalogue["faces"]:
        picks = entry.get("crop", [])
        if not picks:
            continue
        photo = read_photo(entry)
        for index in picks:
            sources.append({"person": entry["person"], "photo": photo, "box": entry["boxes"][index]})
    if not sources:
        raise DataError("photos.json names no faces to crop")
    return sources


def _backgrounds(catalogue):
    return [read_photo(entry) for entry in catalogue["backgrounds"]]


def _background(rng, photos):
    photo = photos[rng.integers(len(photos))]
    h, w = photo.shape[:2]
    aspect = FRAME_W / FRAME_H
    scale = rng.uniform(0.6, 1.0)
    cw = int(min(w, h * aspect) * scale)
    ch = int(cw / aspect)
    x = rng.integers(0, w - cw + 1)
    y = rng.integers(0, h - ch + 1)
    return cv2.resize(photo[y:y + ch, x:x + cw], (FRAME_W, FRAME_H), interpolation=cv2.INTER_AREA)


def _head_mask(photo_shape, box):
    """A soft ellipse over the head: the face square, the hair above it and a
    little of the cheeks, faded out at its rim."""
    h, w = photo_shape[:2]
    mask = np.zeros((h, w), np.float32)
    x, y, s = box[0], box[1], box[2]
    centre = (int(x + s / 2), int(y + s * 0.45))
    cv2.ellipse(mask, centre, (int(s * 0.62), int(s * 0.8)), 0, 0, 360, 1.0, -1)
    feather = max(1.0, s * 0.06)
    return cv2.GaussianBlur(mask, (0, 0), feather)


def _overlaps(box, taken, gap=0.4):
    x, y, s = box
    for tx, ty, ts in taken:
        pad = gap * max(s, ts)
        if x < tx + ts + pad and tx < x + s + pad and y < ty + ts + pad and ty < y + s + pad:
            return True
    return False


def _paste(frame, source, mask, centre, side, angle, sigma, gain):
    bx, by, bs = source["box"][0], source["box"][1], source["box"][2]
    scale = side / bs
    src_centre = (bx + bs / 2.0, by + bs / 2.0)
    m = cv2.getRotationMatrix2D(src_centre, angle, scale)
    m[0, 2] += centre[0] - src_centre[0]
    m[1, 2] += centre[1] - src_centre[1]
    size = (frame.shape[1], frame.shape[0])
    face = cv2.warpAffine(source["photo"], m, size, flags=cv2.INTER_AREA
                          if scale < 1 else cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    alpha = cv2.warpAffine(mask, m, size, flags=cv2.INTER_LINEAR, borderValue=0)
    face = face.astype(np.float32)
    if sigma > 0:
        face = cv2.GaussianBlur(face, (0, 0), sigma)
        alpha = cv2.GaussianBlur(alpha, (0, 0), sigma)
    face *= gain
    alpha = alpha[..., None]
    blended = frame.astype(np.float32) * (1 - alpha) + face * alpha
    frame[:] = np.clip(blended, 0, 255).astype(np.uint8)


def synthetic_set(catalogue, out_dir, size, seed):
    """`size` frames of 640x480 from `seed`: one in ten has no face, the
    others one to three. Writes the PNGs and truth.json into out_dir."""
    rng = np.random.default_rng(seed)
    sources = _face_sources(catalogue)
    masks = [_head_mask(s["photo"].shape, s["box"]) for s in sources]
    backgrounds = _backgrounds(catalogue)
    os.makedirs(out_dir, exist_ok=True)
    items = []
    for i in range(size):
        frame = _background(rng, backgrounds)
        count = 0 if i % 10 == 9 else int(rng.integers(1, 4))
        taken, faces = [], []
        for _ in range(count):
            side = math.exp(rng.uniform(math.log(SIZE_RANGE[0]), math.log(SIZE_RANGE[1])))
            angle = rng.uniform(-MAX_ANGLE, MAX_ANGLE)
            blurred = rng.random() < 0.5
            blur = rng.uniform(0.01, MAX_BLUR) if blurred else 0.0
            gain = rng.uniform(*BRIGHTNESS)
            pick = int(rng.integers(len(sources)))
            for _attempt in range(50):
                x = rng.uniform(0, FRAME_W - side)
                y = rng.uniform(0, FRAME_H - side)
                if not _overlaps((x, y, side), taken):
                    break
            else:
                continue
            taken.append((x, y, side))
            _paste(frame, sources[pick], masks[pick], (x + side / 2, y + side / 2), side,
                   angle, blur * side, gain)
            faces.append({"box": [x, y, side, side], "size": side, "angle": abs(angle),
                          "blur": blur, "gain": gain, "person": sources[pick]["person"]})
        path = os.path.join(out_dir, f"synthetic{i:04d}.png")
        cv2.imwrite(path, frame)
        items.append({"image": path, "faces": faces, "ignore": []})
    with open(os.path.join(out_dir, "truth.json"), "w", encoding="utf-8") as f:
        json.dump({"seed": seed, "size": size, "images": items}, f, indent=1)
    return items
