#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 60) on its seed
# corpus, printing how many inputs it ran. A crash or a broken invariant
# fails the script; the input that did it is left in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
fuzz/make-seeds.sh build/fuzz/seeds

for target in fuzz_container fuzz_piece_path; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  log=build/fuzz/$target.log
  # The tool's own messages go to stderr for every damaged container:
  # close_fd_mask=2 keeps them out of the log, libFuzzer still reports.
  if ! (cd build/fuzz && fuzz/$target -max_total_time="$seconds" -max_len=1024 -close_fd_mask=2 \
          -print_final_stats=1 "corpus/$target" "seeds/$target") >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $target failed; see $log"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target ran $runs inputs in ${seconds}s without a fault"
done
