#!/usr/bin/env bash
# Opens torvik's shell on the demo bench (build/demo-bench, created on first use). With its
# input piped, the shell runs the piped commands.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/torvik-sim ]; then
  echo "build/torvik-sim is not built yet" >&2
  exit 1
fi
exec build/torvik-sim "$@"
