#!/bin/sh
# Runs bench_ops and the same work in OpenCV on the same pages, and prints our
# time, OpenCV's (page held as 3 channels, and for the gray page as 1 channel)
# and the ratios.
#
#   bench/run_compare.sh [BUILD_DIR] [THREADS]     e.g. bench/run_compare.sh build 1,2
#
# Times are medians of 3 runs (wall clock), each side after a warm-up run.
# BENCH_FILTER narrows both sides to matching names (a regular expression,
# e.g. 'rotate').
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
threads=${2:-1,$(nproc)}
filter=${BENCH_FILTER:-.}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

"$build/bin/bench_ops" --dump="$tmp"
"$build/bin/bench_ops" --threads="$threads" --benchmark_filter="$filter" \
    --benchmark_repetitions=3 --benchmark_min_warmup_time=0.5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$tmp/ours.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 "$here/opencv_compare.py" "$tmp" --threads "$threads" --filter "$filter" >"$tmp/opencv.json"

/usr/bin/python3 - "$tmp/ours.json" "$tmp/opencv.json" <<'PY'
import json, sys
ours = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].replace("/real_time", "")
        ours[name] = {"real": b["real_time"], "cpu": b["cpu_time"]}  # milliseconds
cv = json.load(open(sys.argv[2]))

def cell(t, c):
    return (f"{c:8.1f} {t / c:5.2f}") if c else f"{'-':>8} {'-':>5}"

print("wall-clock medians in ms; 'cpu' is the calling thread's time (comparable with threads:1 only)")
print(f"{'operation':34} {'ours':>8} {'cv3ch':>8} {'ratio':>5} {'cv1ch':>8} {'ratio':>5} | "
      f"{'ours cpu':>8} {'cv3 cpu':>8} {'ratio':>5} {'cv1 cpu':>8} {'ratio':>5}")
for name, t in ours.items():
    page, op, thr = name.split("/")
    c3 = cv.get(name, {})
    c1 = cv.get(f"gray1/{op}/{thr}", {}) if page == "gray" else {}
    print(f"{name:34} {t['real']:8.1f} {cell(t['real'], c3.get('real'))} {cell(t['real'], c1.get('real'))} | "
          f"{t['cpu']:8.1f} {cell(t['cpu'], c3.get('cpu'))} {cell(t['cpu'], c1.get('cpu'))}")
PY
