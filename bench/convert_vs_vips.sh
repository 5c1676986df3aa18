#!/bin/sh
# korvane-cli convert of the 600-dpi gray A4 page (4960 x 7016) and of the
# 400-dpi colour A4 page from JPEG to PNG ("PngOpt" 6), against libvips doing
# the same conversion (vips copy in.jpg out.png[compression=6,filter=none]),
# in the same run.  Prints the median wall time of each side, the ratio, the
# file sizes and both sides' peak resident memory (/usr/bin/time -v).
#
#   bench/convert_vs_vips.sh [BUILD_DIR] [RUNS]       e.g. bench/convert_vs_vips.sh build/release 5
#
# The runs alternate between the two sides, so a change of load on a shared
# machine hits both alike.  Target: ours at most 0.35x libvips' time.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
runs=${2:-5}
cli="$build/bin/korvane-cli"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

"$build/bin/bench_codecs" --pages="$tmp"
: >"$tmp/empty.ini"

# Wall time and CPU time (user + system, all threads) in seconds of one run
# of the command.  On a busy machine the CPU times tell more: two threads
# that get one core between them take twice their wall time.
wall() {
    /usr/bin/python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.perf_counter()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
wall = time.perf_counter() - t
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.4f} {r.ru_utime + r.ru_stime:.4f}")
PY
}

median() {
    cut -d' ' -f"$1" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peak_kb() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

for page in gray colour; do
    in="$tmp/$page.jpg"
    ours_cmd="$cli --ini $tmp/empty.ini --set PngOpt=6 convert $in $tmp/ours.png"
    vips_cmd="vips copy $in $tmp/vips.png[compression=6,filter=none]"
    : >"$tmp/ours.t"
    : >"$tmp/vips.t"
    i=0
    while [ "$i" -lt "$runs" ]; do
        # shellcheck disable=SC2086
        wall $ours_cmd >>"$tmp/ours.t"
        # shellcheck disable=SC2086
        wall $vips_cmd >>"$tmp/vips.t"
        i=$((i + 1))
    done
    ours=$(median 1 <"$tmp/ours.t")
    vips=$(median 1 <"$tmp/vips.t")
    ours_cpu=$(median 2 <"$tmp/ours.t")
    vips_cpu=$(median 2 <"$tmp/vips.t")
    # shellcheck disable=SC2086
    ours_kb=$(peak_kb $ours_cmd)
    # shellcheck disable=SC2086
    vips_kb=$(peak_kb $vips_cmd)
    ours_size=$(stat -c %s "$tmp/ours.png")
    vips_size=$(stat -c %s "$tmp/vips.png")
    jpeg_size=$(stat -c %s "$in")
    echo "$page page ($jpeg_size-byte JPEG), medians of $runs runs:"
    echo "  korvane-cli convert  $ours s (cpu $ours_cpu s)   $ours_size bytes   peak RSS $ours_kb kB"
    echo "  vips copy            $vips s (cpu $vips_cpu s)   $vips_size bytes   peak RSS $vips_kb kB"
    awk -v a="$ours" -v b="$vips" -v ca="$ours_cpu" -v cb="$vips_cpu" -v sa="$ours_size" -v sb="$vips_size" \
        'BEGIN { printf "  ratio ours/vips: time %.3f  cpu %.3f  size %.4f\n", a / b, ca / cb, sa / sb }'
done
