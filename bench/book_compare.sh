#!/bin/sh
# The whole command against the usual tools: a folder of 600-dpi scans into
# one CBZ (korvane-cli against zip, storing) and into one PDF (korvane-cli
# against img2pdf), each side run in turn in the same run on the same pages,
# printing the times and the ratios (ours / theirs: below 1 is faster).
#
#   bench/book_compare.sh [BUILD_DIR] [PAGES]      e.g. bench/book_compare.sh build/release 100
#
# Two folders of PAGES pages (default 100), A4 at 600 dpi (4960 x 7016), made
# from the real scans of tests/data/real: JPEG pages (what a scanner's colour
# and gray modes write) and black-and-white PNG pages (a text scan).  Times
# are the medians of 3 runs (wall clock, after one warm-up run of each side).
# Needs zip and img2pdf (Debian packages zip, img2pdf).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
pages=${2:-100}
cli="$build/bin/korvane-cli"
real="$here/../tests/data/real"
for tool in zip img2pdf; do
    command -v $tool >/dev/null || { echo "$tool is not installed (apt-get install $tool)" >&2; exit 2; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
: >"$tmp/empty.ini"
k() { "$cli" --ini "$tmp/empty.ini" --quiet "$@"; }

# The pages: every real scan made A4 at 600 dpi, then copied round to PAGES.
mkdir "$tmp/made" "$tmp/jpeg" "$tmp/png"
k --jobs 2 --kind jpg resize 1240 1754 + resize 2480 3508 + resize 4960 7016 --method 1 "$real"/*/*.jpg -o "$tmp/made"
k --jobs 2 --kind png resize 1240 1754 + resize 2480 3508 + resize 4960 7016 --method 1 + mode bw "$real"/*/*.jpg "$real"/*/*.png -o "$tmp/made"
i=0
while [ $i -lt "$pages" ]; do
    for kind in jpg png; do
        set -- "$tmp"/made/*.$kind
        n=$#
        shift $((i % n))
        dest=$([ $kind = jpg ] && echo jpeg || echo png)
        cp "$1" "$tmp/$dest/$(printf 'p%04d' $i).$kind"
    done
    i=$((i + 1))
done

# Median of 3 timed runs of a command, after one untimed run; the output
# file is removed before each run.
timed() {
    out=$1
    shift
    rm -f "$out"
    "$@" >/dev/null 2>&1
    for r in 1 2 3; do
        rm -f "$out"
        s=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s.%N)
        echo "$e - $s" | bc
    done | sort -n | sed -n 2p
}

size() { stat -c %s "$1"; }
printf '%-6s %-4s %10s %10s %7s %12s %12s\n' pages book "ours (s)" "theirs (s)" ratio "ours bytes" "theirs bytes"
for set in jpeg png; do
    dir="$tmp/$set"
    ours=$(timed "$tmp/o.cbz" k convert "$dir" -o "$tmp/o.cbz")
    k convert "$dir" -o "$tmp/o.cbz"
    theirs=$(timed "$tmp/t.zip" sh -c "cd '$dir' && zip -q -0 '$tmp/t.zip' *")
    (cd "$dir" && zip -q -0 "$tmp/t.zip" ./*)
    printf '%-6s %-4s %10.2f %10.2f %7.2f %12d %12d\n' $set cbz "$ours" "$theirs" \
        "$(echo "$ours / $theirs" | bc -l)" "$(size "$tmp/o.cbz")" "$(size "$tmp/t.zip")"
    ours=$(timed "$tmp/o.pdf" k convert "$dir" -o "$tmp/o.pdf")
    k convert "$dir" -o "$tmp/o.pdf"
    theirs=$(timed "$tmp/t.pdf" sh -c "img2pdf '$dir'/* -o '$tmp/t.pdf'")
    img2pdf "$dir"/* -o "$tmp/t.pdf"
    printf '%-6s %-4s %10.2f %10.2f %7.2f %12d %12d\n' $set pdf "$ours" "$theirs" \
        "$(echo "$ours / $theirs" | bc -l)" "$(size "$tmp/o.pdf")" "$(size "$tmp/t.pdf")"
done
