#!/bin/sh
# Builds the Debian package from a finished build folder, unpacks it into a
# scratch folder and checks it as a user's machine would see it: the layout of
# the prefix, the computed dependencies, the desktop entry and the AppStream
# metadata through their validators, and the unpacked korvane-cli running a
# conversion.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$work"/pkg/korvane_*.deb) || fail "no korvane_*.deb"
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr

for f in bin/korvane bin/korvane-cli \
  share/applications/org.korvane.Korvane.desktop \
  share/metainfo/org.korvane.Korvane.metainfo.xml \
  share/icons/hicolor/scalable/apps/org.korvane.Korvane.svg \
  share/icons/hicolor/48x48/apps/org.korvane.Korvane.png \
  share/icons/hicolor/256x256/apps/org.korvane.Korvane.png \
  share/korvane/help/index.html \
  share/man/man1/korvane.1.gz share/man/man1/korvane-cli.1.gz \
  share/doc/korvane/copyright; do
  [ -e "$root/$f" ] || fail "missing $f"
done

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libjpeg62-turbo libpng16-16 zlib1g qt6-qpa-plugins libtiff libarchive libqpdf \
  libpoppler-cpp; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

desktop-file-validate "$root/share/applications/org.korvane.Korvane.desktop" || fail "desktop entry"
grep -q '^Exec=korvane %F$' "$root/share/applications/org.korvane.Korvane.desktop" || fail "Exec with %F"
appstreamcli validate --no-net "$root/share/metainfo/org.korvane.Korvane.metainfo.xml" || fail "metainfo"
grep -q '^License: GPL-3.0-or-later$' "$root/share/doc/korvane/copyright" || fail "copyright names no licence"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$root/share/metainfo/org.korvane.Korvane.metainfo.xml" ||
  fail "metainfo names no project licence"
zcat "$root/share/man/man1/korvane-cli.1.gz" | grep -q 'korvane.ini' || fail "man page"

version=$("$root/bin/korvane-cli" --version) || fail "korvane-cli --version"
echo "$version" | grep -Eq '^korvane-cli [0-9]+\.[0-9]+\.[0-9]+' || fail "version line: $version"

# One conversion with the unpacked tool, settings kept out of the way.
scan="$src/tests/data/real/leptonica/lucasta.047.jpg"
[ -f "$scan" ] || fail "no page to convert at $scan"
: >"$work/empty.ini"
"$root/bin/korvane-cli" --ini "$work/empty.ini" convert "$scan" "$work/out.png" || fail "convert"
head -c 8 "$work/out.png" | od -An -c | grep -q 'P   N   G' || fail "output is no PNG"

# A comic archive made by another program in, one PDF out: the book formats'
# libraries are there and found.
mkdir "$work/cbz"
cp "$scan" "$work/cbz/p001.jpg"
cp "$work/out.png" "$work/cbz/p002.png"
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for f in sys.argv[2:]:
        z.write(f, "vol/" + f.rsplit("/", 1)[1])' "$work/in.cbz" "$work/cbz/p001.jpg" "$work/cbz/p002.png" ||
  fail "cannot make a CBZ"
"$root/bin/korvane-cli" --ini "$work/empty.ini" convert "$work/in.cbz" -o "$work/out.pdf" || fail "CBZ to PDF"
head -c 5 "$work/out.pdf" | grep -q '%PDF-' || fail "output is no PDF"
if command -v qpdf >/dev/null; then
  qpdf --check "$work/out.pdf" >/dev/null || fail "qpdf --check of the PDF"
fi
pages=$("$root/bin/korvane-cli" --ini "$work/empty.ini" info "$work/out.pdf" | wc -l)
[ "$pages" -eq 2 ] || fail "the PDF holds $pages pages, not 2"
echo "package $(basename "$deb") checked"
