#!/bin/sh
# Installs the Debian packages Korvane needs to build, test and run.
# Safe to run again: apt-get skips what is already installed.
set -e
PKGS="build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-base-dev-tools libgl-dev \
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev \
  libtiff-dev libarchive-dev libqpdf-dev libpoppler-cpp-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libleptonica-dev \
  clang libclang-rt-dev clang-format \
  fonts-ipafont-gothic fonts-ipafont-mincho fonts-noto-cjk \
  xvfb xauth python3-opencv python3-numpy python3-pil libvips-tools parallel \
  qt6-translations-l10n desktop-file-utils appstream dpkg-dev \
  epubcheck qpdf zip unzip img2pdf"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
fi
