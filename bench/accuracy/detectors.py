"""The detector settings compared, and running detect_images on a list of images."""

import json
import os
import shlex
import subprocess
import sys

FRONT_128 = "face_detection_front_128x128_barracuda.onnx"
BACK_256 = "face_detection_back_256x256_barracuda.onnx"
MODEL_FILES = (FRONT_128, BACK_256)

# The face-detection service's cascade settings.
HAAR_ARGS = ["--detector", "haar", "--scale-factor", "1.1", "--min-neighbors", "3",
             "--flags", "2", "--min-size", "30x30"]


class Setting:
    """One way of running detect_images. A setting with scores is run once for
    each threshold: cutting one low-threshold run afterwards would not give
    the same boxes, since the network's suppression averages each kept box
    with the weaker boxes it swallows."""

    def __init__(self, name, args, scored):
        self.name = name
        self.args = args
        self.scored = scored


def default_settings(models):
    # The network plain (no second look, the cascade's 30x30 minimum), then
    # with a second look, and detect_images' own defaults for blazeface.
    def blazeface(model, tiles, *more):
        return ["--detector", "blazeface", "--model", os.path.join(models, model), "--tiles", tiles,
                *(more or ("--second-look", "0", "--min-size", "30x30"))]
    front = os.path.join(models, FRONT_128)
    return [
        Setting("haar", HAAR_ARGS, False),
        Setting("blazeface 128 whole", blazeface(FRONT_128, "0"), True),
        Setting("blazeface 256 whole", blazeface(BACK_256, "0"), True),
        Setting("blazeface 128 tiles 0,320,213", blazeface(FRONT_128, "0,320,213"), True),
        Setting("blazeface 256 whole, look 0.65",
                blazeface(BACK_256, "0", "--window-model", front, "--second-look", "0.65",
                          "--min-size", "16x16"), True),
        Setting("blazeface 128 tiles 0,320,213, look 0.7",
                blazeface(FRONT_128, "0,320,213", "--second-look", "0.7", "--min-size", "16x16"),
                True),
        Setting("blazeface defaults (128 tiles 0,240, look 0.7)", ["--detector", "blazeface"], True),
    ]


def parse_extra(text, models):
    """NAME=ARGS, ARGS being detect_images flags; {models} stands for the models folder."""
    name, sep, args = text.partition("=")
    if not sep or not name.strip() or not args.strip():
        raise ValueError(f"--setting wants NAME=ARGS, not {text!r}")
    words = [w.replace("{models}", models) for w in shlex.split(args)]
    return Setting(name.strip(), words, "blazeface" in words)


def missing_models(models):
    return [m for m in MODEL_FILES if not os.path.isfile(os.path.join(models, m))]


class RunError(Exception):
    pass


def run(program, setting, images, threshold):
    """detect_images' object for each image, in order (None where it could not read it)."""
    args = [program] + setting.args
    if setting.scored:
        args += ["--score-threshold", f"{threshold:g}"]
    at = f" at score >= {threshold:g}" if setting.scored else ""
    print(f"accuracy: {setting.name}{at}: detecting faces in {len(images)} images",
          file=sys.stderr, flush=True)
    proc = subprocess.run(args + list(images), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, text=True, check=False)
    if proc.returncode not in (0, 1):
        raise RunError(f"{setting.name}: {shlex.join(args)} ... exited {proc.returncode}: "
                       f"{proc.stderr.strip()[-2000:]}")
    by_image = {}
    for line in proc.stdout.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            obj = json.loads(line)
        except json.JSONDecodeError as err:
            raise RunError(f"{setting.name}: detect_images printed a line that is not JSON: "
                           f"{line[:200]!r} ({err})") from err
        by_image[obj.get("image")] = obj
    results = [by_image.get(path) for path in images]
    unread = sum(r is None or "faces" not in r for r in results)
    if unread:
        print(f"accuracy: {setting.name}: {unread} images not read: "
              f"{proc.stderr.strip()[-500:]}", file=sys.stderr)
    return results
