#!/usr/bin/env bash
# Opens torvik's shell on the demo bench (build/demo-bench, created on first use). Builds
# build/torvik-sim first. With its input piped, the shell runs the piped
# commands. Arguments go to torvik.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# Only torvik-sim, and only what changed; its output goes to standard error so that a piped
# session's output stays the shell's own.
cmake --build build --target torvik-sim -j "$(nproc)" >&2
exec build/torvik-sim "$@"
