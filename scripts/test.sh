#!/bin/sh
# Installs what is missing, builds Korvane twice (Release, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test suite
# headless through CTest in both builds.  Between them a small third build
# runs the operation and codec tests under ThreadSanitizer: the operations
# split rows over threads, the diffused levels pass hands rows between them,
# and the PNG writer compresses rows on every core while they are decoded.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
# Every C++ file as .clang-format lays it out.
sh scripts/check-format.sh
JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_WERROR=ON
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release --output-on-failure -j "$JOBS"
# A fresh clone has no data beside the project: the tests that need data kept
# outside the repository must skip, and everything else must still pass.
KORVANE_OUTSIDE_DATA=/nonexistent ctest --test-dir build/release --output-on-failure -j "$JOBS" -E "^Package\\."

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build/tsan -j "$JOBS" --target test_ops test_image test_session
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/test_ops --gtest_brief=1
# The PNG writer deflates slices on every core while a JPEG is still being
# decoded.  Qt's own threads are not instrumented (tests/tsan.supp), and the
# tests start readers in other processes after threads have run.
TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp" build/tsan/bin/test_image \
  --gtest_brief=1 --gtest_filter='CodecPng*:ImageFilesConvert.*:ImageFilesWrite.*'
# The page list makes thumbnails, reads scans and exports on jobs of their
# own while the window's thread changes decisions and takes what they post.
TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp" build/tsan/bin/test_session \
  --gtest_brief=1 --gtest_filter='PageList*'

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_SANITIZE=ON -DKORVANE_BENCH=OFF -DKORVANE_WERROR=ON
cmake --build build/sanitize -j "$JOBS"
# Leaks are reported, except those of the libraries underneath (font
# configuration, Qt's platform plugins) listed in tests/lsan.supp.
ASAN_OPTIONS=abort_on_error=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$JOBS"
