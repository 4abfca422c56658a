#!/usr/bin/env bash
# Opens torvik's shell on the demo bench (build/demo-bench, created on first use). Builds
# first when build/torvik-sim is missing. With its input piped, the shell runs the piped
# commands. Arguments go to torvik.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/torvik-sim ]; then
  if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build build --target torvik-sim -j "$(nproc)"
fi
exec build/torvik-sim "$@"
