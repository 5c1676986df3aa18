#!/bin/sh
# Installs what is missing, builds Korvane (Release) and starts it, with an
# optional image file to load.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target korvane
exec ./build/release/bin/korvane "$@"
