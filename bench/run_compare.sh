#!/bin/sh
# Runs bench_ops and the same work in OpenCV on the same pages, and prints our
# time, OpenCV's (page held as 3 channels, and for the gray page as 1 channel)
# and the ratios.
#
#   bench/run_compare.sh [BUILD_DIR] [THREADS]     e.g. bench/run_compare.sh build 1,2
#
# Times are medians of 3 runs (wall clock).  BENCH_FILTER narrows both sides
# to matching names (a regular expression, e.g. 'rotate').
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
threads=${2:-1,$(nproc)}
filter=${BENCH_FILTER:-.}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

"$build/bin/bench_ops" --dump="$tmp"
"$build/bin/bench_ops" --threads="$threads" --benchmark_filter="$filter" \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$tmp/ours.json" --benchmark_out_format=json >/dev/null
/usr/bin/python3 "$here/opencv_compare.py" "$tmp" --threads "$threads" --filter "$filter" >"$tmp/opencv.json"

/usr/bin/python3 - "$tmp/ours.json" "$tmp/opencv.json" <<'PY'
import json, sys
ours = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].replace("/real_time", "")
        ours[name] = b["real_time"]  # milliseconds
cv = json.load(open(sys.argv[2]))
print(f"{'operation':36} {'ours ms':>9} {'cv 3ch':>9} {'ratio':>6} {'cv 1ch':>9} {'ratio':>6}")
for name, t in ours.items():
    page, op, thr = name.split("/")
    c3 = cv.get(name)
    c1 = cv.get(f"gray1/{op}/{thr}") if page == "gray" else None
    r3 = f"{t / c3:6.2f}" if c3 else "     -"
    r1 = f"{t / c1:6.2f}" if c1 else "     -"
    s3 = f"{c3:9.1f}" if c3 else "        -"
    s1 = f"{c1:9.1f}" if c1 else "        -"
    print(f"{name:36} {t:9.1f} {s3} {r3} {s1} {r1}")
PY
