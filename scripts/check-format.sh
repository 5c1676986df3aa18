#!/bin/sh
# Checks every tracked C++ source and header against .clang-format without
# changing any file; lists the files that differ and exits 1 when there are
# any.  Run from anywhere inside the repository.
set -e
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || {
    echo "check-format: clang-format is not installed" >&2
    exit 2
}
status=0
for f in $(git ls-files '*.cpp' '*.h'); do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "$f"
        status=1
    fi
done
exit $status
