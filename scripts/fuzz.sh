#!/bin/bash
# Builds the coverage-guided fuzz harnesses of tests/fuzz with clang,
# AddressSanitizer, UndefinedBehaviorSanitizer and the whole-structure
# invariant checks (build/fuzz), and runs
# each for SECONDS (default 30), starting from the stored inputs of
# tests/data/fuzz/<harness>/. Any crash, overrun, leak, hang (10 s for one
# input) or allocation over 2 GiB fails the run; the input that caused it is
# left in build/fuzz/findings/<harness>/ and is to be added to
# tests/data/fuzz/<harness>/ with the fix, where both test builds replay it.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  harnesses=(header page_image definition options table_file conversion recover)
fi
"$root/scripts/install-deps.sh"
dir="$root/build/fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTROSE_FUZZ=ON -DVANTROSE_WHOLE_CHECKS=ON -DVANTROSE_TESTS=OFF -DVANTROSE_GTK=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${harnesses[@]/#/fuzz_}"

# The harnesses write their scratch files under TMPDIR: memory where there
# is some, so that the disk's flushes do not set the pace.
scratch_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
failed=()
for harness in "${harnesses[@]}"; do
  corpus="$dir/corpus/$harness"
  findings="$dir/findings/$harness"
  mkdir -p "$corpus" "$findings"
  scratch="$(mktemp -d "$scratch_base/vantrose-fuzz-XXXXXX")"
  echo "== fuzz $harness for ${seconds} s"
  # The corpus grows in build/fuzz from run to run; the stored inputs are
  # only read.
  if ! TMPDIR="$scratch" "$dir/tests/fuzz/fuzz_$harness" "$corpus" "$root/tests/data/fuzz/$harness" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$findings/" -print_final_stats=1 2>"$dir/fuzz_$harness.log"; then
    failed+=("$harness")
    tail -n 60 "$dir/fuzz_$harness.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$dir/fuzz_$harness.log" || true
  rm -rf "$scratch"
done
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $dir/findings/)"
  exit 1
fi
echo "fuzzing found nothing"
