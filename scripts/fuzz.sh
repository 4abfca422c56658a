#!/usr/bin/env bash
# `make fuzz`: builds the libFuzzer targets of tests/fuzz with clang (build-fuzz/, ASan + UBSan)
# and runs each for FUZZ_SECONDS (default 60) from its seed corpus, at low priority. Prints per
# target the executions and whether it found a crash; a crash (or leak, time-out, memory blow-up)
# input is kept in build-fuzz/fuzz-out/<target>/ and fails the run. New corpus inputs go there
# too, never into the repository.
#   FUZZ_TARGETS="a b"  only these targets      FUZZ_JOBS=N   targets run side by side (default 1)
#   FUZZ_SECONDS=N      seconds per target      FUZZ_ARGS     more libFuzzer options
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON
fi
cmake --build build-fuzz --target fuzz_targets

targets=${FUZZ_TARGETS:-$(cat build-fuzz/fuzz_targets.txt)}
out="$top/build-fuzz/fuzz-out"

run_one() {
  local t=$1 dir="$out/$1"
  mkdir -p "$dir/corpus"
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*
  # shellcheck disable=SC2086
  nice -n "${FUZZ_NICE:-19}" "$top/build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$dir/" ${FUZZ_ARGS:-} \
    "$dir/corpus" "$top/tests/fuzz/corpus/$t" >"$dir/log.txt" 2>&1 || true
  local execs found
  execs=$(grep -E '^stat::number_of_executed_units:' "$dir/log.txt" | tail -1 | awk '{print $2}' || true)
  found=$(ls "$dir" | grep -E '^(crash|leak|timeout|oom)-' || true)
  if [ -n "$found" ]; then
    echo "$t: ${execs:-?} executions, CRASH kept in $dir/$(head -1 <<<"$found") (log: $dir/log.txt)"
    return 1
  fi
  if [ -z "$execs" ]; then
    echo "$t: did not run to the end (log: $dir/log.txt)"
    return 1
  fi
  echo "$t: $execs executions, no crash"
}

status=0
pids=()
for t in $targets; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
if [ $status -ne 0 ]; then
  echo "make fuzz: a target failed. Fix it, then add the input to tests/fuzz/crashes/<target>/ so that make test replays it."
fi
exit $status
