#!/bin/sh
# Batch throughput: the recipe "levels 230 30 130 S16" over 24 copies of the
# 600-dpi gray A4 page (JPEG in, PNG out at zlib level 6), with korvane-cli
# --jobs 1 and with one job per core, and libvips doing JPEG -> PNG
# (compression 6, no filter) on the same files through GNU parallel with as
# many jobs, all in the same run.  Prints pages per second and the ratios.
#
#   sh bench/batch_compare.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to build/release (korvane-cli and korvane_bench_page are
# built there); ROUNDS (default 1) repeats the three runs in turn and keeps
# each one's best time; PAGES=N in the environment changes the 24 copies for a
# quick look.  Needs: parallel, libvips-tools (vips).
set -eu
BUILD=${1:-build/release}
ROUNDS=${2:-1}
BIN=$(cd "$BUILD/bin" && pwd)
PAGES=${PAGES:-24}
CORES=$(nproc)
for tool in parallel vips; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/in"
"$BIN/korvane_bench_page" "$WORK/page.jpg"
i=1
while [ $i -le $PAGES ]; do
  cp "$WORK/page.jpg" "$WORK/in/p$(printf %03d $i).jpg"
  i=$((i + 1))
done
printf 'levels 230 30 130 S16\n' > "$WORK/levels.recipe"
: > "$WORK/empty.ini"

now() { date +%s.%N; }
# seconds of one command, outputs removed before and after
timed() {
  rm -rf "$WORK/out"; mkdir "$WORK/out"
  t0=$(now); "$@"; t1=$(now)
  n=$(ls "$WORK/out" | wc -l)
  [ "$n" -eq $PAGES ] || { echo "only $n of $PAGES pages written by: $*" >&2; exit 1; }
  rm -rf "$WORK/out"
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
cli() {
  "$BIN/korvane-cli" --ini "$WORK/empty.ini" --set PngOpt=6 --quiet --recipe "$WORK/levels.recipe" \
    --kind png --jobs "$1" "$WORK/in" -o "$WORK/out"
}
vipsrun() {
  parallel --will-cite -j "$CORES" vips copy {} "$WORK/out/{/.}.png[compression=6,filter=none]" ::: "$WORK"/in/*.jpg
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 < a + 0) print b; else print a }'; }

one="" all="" lib=""
r=1
while [ $r -le "$ROUNDS" ]; do
  t=$(timed cli 1); one=$(best "$one" "$t"); echo "round $r: --jobs 1 $t s" >&2
  t=$(timed cli "$CORES"); all=$(best "$all" "$t"); echo "round $r: --jobs $CORES $t s" >&2
  t=$(timed vipsrun); lib=$(best "$lib" "$t"); echo "round $r: libvips $t s" >&2
  r=$((r + 1))
done

echo "$PAGES pages of 4960 x 7016 gray, levels 230 30 130 S16, JPEG in, PNG (level 6) out, $CORES cores"
awk -v p=$PAGES -v one="$one" -v all="$all" -v lib="$lib" -v c="$CORES" 'BEGIN {
  printf "korvane-cli --jobs 1    %6.2f s  %6.2f pages/s\n", one, p / one
  printf "korvane-cli --jobs %-4d %6.2f s  %6.2f pages/s\n", c, all, p / all
  printf "vips copy via parallel  %6.2f s  %6.2f pages/s\n", lib, p / lib
  printf "all cores / --jobs 1:   %.2fx (target >= 1.8)\n", one / all
  printf "all cores / libvips:    %.2fx (target >= 3)\n", lib / all
}'
