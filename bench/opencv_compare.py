#!/usr/bin/python3
"""The work of bench_ops done with OpenCV on the same pages.

    opencv_compare.py PAGEDIR [--threads 1,2] [--reps 3] [--filter REGEX]

PAGEDIR holds gray.raw and colour.raw as written by `bench_ops --dump=DIR`
(raw B, G, R rows, top row first).  Each operation runs on the page held as
3 channels (names gray/..., colour/...) and, for the gray page, as 1 channel
(names gray1/...).  Prints one JSON object {name: {"real": ms, "cpu": ms}} (medians; cpu is
the calling thread's time, meaningful with one thread).
"""
import json
import math
import re
import sys
import time

import cv2
import numpy as np

PAGES = {"gray": (4960, 7016), "colour": (3307, 4677)}


def load(pagedir, name):
    w, h = PAGES[name]
    return np.fromfile(f"{pagedir}/{name}.raw", dtype=np.uint8).reshape(h, w, 3)


def rotation(img, angle):
    h, w = img.shape[:2]
    r = math.radians(angle)
    c, s = math.cos(r), math.sin(r)
    w2 = int(math.ceil(abs(w * c) + abs(h * s)))
    h2 = int(math.ceil(abs(w * s) + abs(h * c)))
    # turn about the centre and move the result into the enlarged frame
    m = cv2.getRotationMatrix2D((w / 2, h / 2), -angle, 1.0)
    m[0, 2] += (w2 - w) / 2
    m[1, 2] += (h2 - h) / 2
    return m, (w2, h2)


def operations(img):
    """(name, in_place, function) for one page array."""
    ch3 = img.ndim == 3
    white = (255, 255, 255) if ch3 else 255
    lut = np.clip(np.arange(256) * 1.1, 0, 255).astype(np.uint8)
    soft = np.full((3, 3), 50.0, np.float32)
    soft[1, 1] = 100
    soft /= 500
    sharp = np.full((3, 3), -50.0, np.float32)
    sharp[1, 1] = 1000
    sharp /= 600
    m, size = rotation(img, 1.3)
    h, w = img.shape[:2]
    ops = [("plain", True, lambda a: cv2.bitwise_not(a, dst=a))]
    if ch3:
        ops.append(("grayscale", True,
                    lambda a: cv2.cvtColor(cv2.cvtColor(a, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR, dst=a)))
        t = np.array([[215 / 256, 41 / 256, 0], [215 / 256, 41 / 256, 0], [0, 0, 1]], np.float32)
        ops.append(("grayplusred", True, lambda a: cv2.transform(a, t, dst=a)))
    for mode in ("levels_S16", "levels_D16", "levels_256"):
        ops.append((mode, True, lambda a: cv2.LUT(a, lut, dst=a)))
    ops += [
        ("soft", False, lambda a: cv2.filter2D(a, -1, soft)),
        ("sharp", False, lambda a: cv2.filter2D(a, -1, sharp)),
        ("median", False, lambda a: cv2.medianBlur(a, 3)),
    ]
    ops.append(("turn90", False, lambda a: cv2.rotate(a, cv2.ROTATE_90_CLOCKWISE)))
    for k, interp in enumerate((cv2.INTER_LINEAR, cv2.INTER_CUBIC, cv2.INTER_CUBIC)):
        ops += [
            (f"rotate_m{k}", False, lambda a, i=interp: cv2.warpAffine(
                a, m, size, flags=i, borderMode=cv2.BORDER_CONSTANT, borderValue=white)),
            (f"resize_down_m{k}", False, lambda a, i=interp: cv2.resize(a, (1200, 1697), interpolation=i)),
            (f"resize_up_m{k}", False, lambda a, i=interp: cv2.resize(a, (2 * w, 2 * h), interpolation=i)),
        ]
    return ops


def timed(fn, src, in_place, reps):
    """Median wall-clock and calling-thread CPU milliseconds."""
    real, cpu = [], []
    for k in range(reps + 1):  # the first run warms up
        a = src.copy() if in_place else src
        t0, c0 = time.perf_counter(), time.thread_time()
        out = fn(a)
        c1, t1 = time.thread_time(), time.perf_counter()
        del out
        if k:
            real.append((t1 - t0) * 1000)
            cpu.append((c1 - c0) * 1000)
    return {"real": sorted(real)[len(real) // 2], "cpu": sorted(cpu)[len(cpu) // 2]}


def main():
    args = sys.argv[1:]
    pagedir = args[0]
    threads = [1, cv2.getNumberOfCPUs()]
    reps = 3
    pattern = None
    i = 1
    while i < len(args):
        if args[i] == "--threads":
            threads = [int(t) for t in args[i + 1].split(",")]
            i += 2
        elif args[i] == "--reps":
            reps = int(args[i + 1])
            i += 2
        elif args[i] == "--filter":
            pattern = re.compile(args[i + 1])
            i += 2
        else:
            sys.exit(f"unknown argument {args[i]}")
    results = {}
    pages = {"gray": load(pagedir, "gray"), "colour": load(pagedir, "colour")}
    pages["gray1"] = np.ascontiguousarray(pages["gray"][:, :, 2])
    for t in sorted(set(threads)):
        cv2.setNumThreads(t)
        for pname, img in pages.items():
            for name, in_place, fn in operations(img):
                key = f"{pname}/{name}/threads:{t}"
                if pattern and not pattern.search(key):
                    continue
                results[key] = timed(fn, img, in_place, reps)
                print(f"{key}: {results[key]['real']:.1f} ms", file=sys.stderr)
    print(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
