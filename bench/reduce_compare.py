#!/usr/bin/python3
"""Aliasing and speed of the reductions beside OpenCV's and Pillow's, in one run.

    reduce_compare.py [BUILD_DIR] [--threads 1,2] [--reps 5]

Runs bench_reduce --dump to get the synthetic screentone page and our results
(3300 x 4386 -> 1264 x 1680), reduces the same page with OpenCV (INTER_AREA,
INTER_LINEAR) and Pillow (LANCZOS), and prints for every method the aliasing:
the RMS of the low-frequency part (Gaussian blur, sigma 3 output pixels) of
the difference between the result and a band-limited reference (the page
blurred by a Gaussian of 0.9 x the reduction factor, then sampled at the
output pixel centres).  Then the times: ours from bench_reduce (median of
repetitions), the peers timed here on the page held as one gray channel, at
the same thread counts (Pillow runs on one thread only).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from PIL import Image

W, H, W2, H2 = 3300, 4386, 1264, 1680
OURS = ["area", "lanczos", "resize_m0", "resize_m1", "resize_m2"]


def load(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, 3)[:, :, 2].copy()


def aliasing(result, reference):
    d = result.astype(np.float32) - reference
    low = cv2.GaussianBlur(d, (0, 0), 3.0, borderType=cv2.BORDER_REFLECT)
    return float(np.sqrt(np.mean(low.astype(np.float64) ** 2)))


def peers(page):
    pil = Image.fromarray(page)
    return {
        "opencv INTER_AREA": lambda: cv2.resize(page, (W2, H2), interpolation=cv2.INTER_AREA),
        "opencv INTER_LINEAR": lambda: cv2.resize(page, (W2, H2), interpolation=cv2.INTER_LINEAR),
        "pillow LANCZOS": lambda: np.asarray(pil.resize((W2, H2), Image.LANCZOS)),
    }


def median_ms(fn, reps):
    fn()
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return sorted(times)[len(times) // 2]


def main():
    args = sys.argv[1:]
    build = "build/release"
    threads, reps = [1, os.cpu_count() or 1], 5
    while args:
        a = args.pop(0)
        if a == "--threads":
            threads = [int(t) for t in args.pop(0).split(",")]
        elif a == "--reps":
            reps = int(args.pop(0))
        else:
            build = a
    threads = sorted(set(threads))
    exe = os.path.join(build, "bin", "bench_reduce")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([exe, f"--dump={tmp}"], check=True)
        page = load(f"{tmp}/page.raw", W, H)
        results = {n: load(f"{tmp}/{n}.raw", W2, H2) for n in OURS}
        out = subprocess.run([exe, "--threads=" + ",".join(map(str, threads)),
                              f"--benchmark_repetitions={reps}", "--benchmark_report_aggregates_only=true",
                              "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    ours_ms = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            ours_ms[b["run_name"].replace("/real_time", "")] = b["real_time"]

    fx, fy = W / W2, H / H2
    blurred = cv2.GaussianBlur(page.astype(np.float32), (0, 0), 0.9 * fx, sigmaY=0.9 * fy,
                               borderType=cv2.BORDER_REFLECT)
    reference = cv2.resize(blurred, (W2, H2), interpolation=cv2.INTER_LINEAR)  # centre-aligned sampling

    cv2.setNumThreads(threads[-1])
    fns = peers(page)
    for name, fn in fns.items():
        results[name] = fn()

    print(f"Screentone page {W} x {H} -> {W2} x {H2} (factor {fx:.3f} x {fy:.3f})")
    print(f"{'method':22} {'aliasing':>8}")
    for name, r in results.items():
        print(f"{name:22} {aliasing(r, reference):8.2f}")
    area = aliasing(results["area"], reference) / aliasing(results["opencv INTER_AREA"], reference)
    lanc = aliasing(results["lanczos"], reference) / aliasing(results["pillow LANCZOS"], reference)
    print(f"area / INTER_AREA {area:.3f}   lanczos / Pillow LANCZOS {lanc:.3f}   (within 1.05 wanted)")

    print("\nmedian wall-clock ms (peers on the page as one gray channel; ours on the 24-bit page)")
    print(f"{'threads':>7} {'area':>8} {'INTER_AREA':>10} {'ratio':>6} {'lanczos':>8} {'Pillow':>8} {'ratio':>6}"
          f" {'INTER_LINEAR':>12}")
    for t in threads:
        cv2.setNumThreads(t)
        cv_area = median_ms(fns["opencv INTER_AREA"], reps)
        cv_lin = median_ms(fns["opencv INTER_LINEAR"], reps)
        pil = median_ms(fns["pillow LANCZOS"], reps) if t == 1 else float("nan")
        a, l = ours_ms.get(f"area/threads:{t}"), ours_ms.get(f"lanczos/threads:{t}")
        print(f"{t:7} {a:8.1f} {cv_area:10.1f} {a / cv_area:6.2f} {l:8.1f} {pil:8.1f} {l / pil:6.2f} {cv_lin:12.1f}")


if __name__ == "__main__":
    main()
