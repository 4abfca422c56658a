#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what .clang-format makes of it, and names
# the files. `check-format.sh --fix SOURCE_DIR` rewrites them instead.
#
#   check-format.sh SOURCE_DIR
#   check-format.sh --fix SOURCE_DIR
set -euo pipefail
fix=0
if [ "${1:-}" = --fix ]; then
    fix=1
    shift
fi
src=${1:?usage: check-format.sh [--fix] SOURCE_DIR}
cd "$src"
if ! command -v clang-format >/dev/null; then
    echo "clang-format is missing: make deps installs it" >&2
    exit 1
fi
# The project's own folders; build trees and third-party files stay out.
mapfile -d '' files < <(find console cssPlugin drivesim eraser tests vtrllib vtrlutils \
    -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ "$fix" = 1 ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
bad=0
for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (scripts/check-format.sh --fix .)"
        bad=1
    fi
done
[ "$bad" = 0 ] && echo "formatted: ${#files[@]} files"
exit "$bad"
