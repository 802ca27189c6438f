"""Matching detections to true boxes, and the counts made from the matches."""

SIZE_BINS = [(0, 30, "<30"), (30, 60, "30-60"), (60, 120, "60-120"), (120, 1e9, ">120")]
ANGLE_BINS = [(0, 10, "0-10"), (10, 20, "10-20"), (20, 30.001, "20-30")]
BLUR_BINS = [(0, 0.001, "none"), (0.001, 0.03, "1-3%"), (0.03, 1.0, "3-5%")]
_EDGES = [0, 25, 30, 40, 50, 60, 80, 100, 120, 150, 1e9]
FINE_SIZE_BINS = [(lo, hi, f"{lo}-{hi}" if hi < 1e9 else f">{lo}") for lo, hi in zip(_EDGES, _EDGES[1:])]
FINE_SIZE_BINS[0] = (0, 25, "<25")


def iou(a, b):
    ax1, ay1 = a[0] + a[2], a[1] + a[3]
    bx1, by1 = b[0] + b[2], b[1] + b[3]
    iw = min(ax1, bx1) - max(a[0], b[0])
    ih = min(ay1, by1) - max(a[1], b[1])
    if iw <= 0 or ih <= 0:
        return 0.0
    inter = iw * ih
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


def _inside_share(det, region):
    """How much of the detection lies in the region."""
    iw = min(det[0] + det[2], region[0] + region[2]) - max(det[0], region[0])
    ih = min(det[1] + det[3], region[1] + region[3]) - max(det[1], region[1])
    if iw <= 0 or ih <= 0:
        return 0.0
    return iw * ih / (det[2] * det[3])


def match(truth, detections, ignore, threshold):
    """Greedy one-to-one matching by IoU, best pair first. Returns the index
    of the detection that each true box got (or None) and the number of
    false positives: detections matched to no true box and not lying mostly
    in an ignore box."""
    pairs = []
    for t, box in enumerate(truth):
        for d, det in enumerate(detections):
            overlap = iou(box, det)
            if overlap >= threshold:
                pairs.append((overlap, t, d))
    pairs.sort(reverse=True)
    found = [None] * len(truth)
    used = set()
    for _overlap, t, d in pairs:
        if found[t] is None and d not in used:
            found[t] = d
            used.add(d)
    false_positives = 0
    for d, det in enumerate(detections):
        if d in used:
            continue
        if any(_inside_share(det, region) >= 0.5 for region in ignore):
            continue
        false_positives += 1
    return found, false_positives


def _bin_label(value, bins):
    for low, high, label in bins:
        if low <= value < high:
            return label
    return None


def score(items, results):
    """Counts over a set. items: the truth of each image; results: detect_images'
    object for each image, in the same order."""
    totals = {"images": 0, "faces": 0, "hit50": 0, "hit30": 0, "fp": 0, "ms": 0.0,
              "unread": 0, "by": {}}
    for item, result in zip(items, results):
        totals["images"] += 1
        if result is None or "faces" not in result:
            totals["unread"] += 1
            continue
        dets = [[f["x"], f["y"], f["width"], f["height"]] for f in result["faces"]]
        truth = [f["box"] for f in item["faces"]]
        found50, fp = match(truth, dets, item["ignore"], 0.5)
        found30, _ = match(truth, dets, item["ignore"], 0.3)
        totals["faces"] += len(truth)
        totals["hit50"] += sum(d is not None for d in found50)
        totals["hit30"] += sum(d is not None for d in found30)
        totals["fp"] += fp
        totals["ms"] += float(result.get("ms") or 0.0)
        for face, hit in zip(item["faces"], found50):
            for key, bins, value in (("size", SIZE_BINS, face["box"][2]),
                                     ("fine size", FINE_SIZE_BINS, face["box"][2]),
                                     ("angle", ANGLE_BINS, face.get("angle")),
                                     ("blur", BLUR_BINS, face.get("blur"))):
                if value is None:
                    continue
                label = _bin_label(value, bins)
                cell = totals["by"].setdefault(key, {}).setdefault(label, [0, 0])
                cell[0] += hit is not None
                cell[1] += 1
    return totals


def recall(totals, key="hit50"):
    return totals[key] / totals["faces"] if totals["faces"] else float("nan")


def fp_per_image(totals):
    return totals["fp"] / totals["images"] if totals["images"] else float("nan")


def ms_per_image(totals):
    read = totals["images"] - totals["unread"]
    return totals["ms"] / read if read else float("nan")


def binned_recall(totals, key, bins):
    cells = totals["by"].get(key, {})
    out = []
    for _low, _high, label in bins:
        hits, count = cells.get(label, (0, 0))
        out.append((label, hits / count if count else float("nan"), count))
    return out
