#!/bin/bash
# Puts each deliberate fault of tests/faults/ (or the patches named) into a
# scratch copy of the tree, one at a time, builds the test program of the
# fault's layer, runs it, and prints whether the tests catch the fault (at
# least one test fails) or let it through. A fault let through is a missing
# test. Exit status 0 when every fault is caught.
#
#   scripts/check-faults.sh                         # every fault of the list
#   scripts/check-faults.sh tests/faults/03-*.patch # some
#
# A fault file is a description, a line "Layer: <test program>", and the
# change as a unified diff (git diff) from the top of the tree; keep it
# applying as the code moves. The scratch copy and its build live under
# $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -gt 0 ]; then
  faults=("$@")
else
  faults=("$root"/tests/faults/*.patch)
fi
for fault in "${faults[@]}"; do
  [ -f "$fault" ] || { echo "no fault file $fault" >&2; exit 2; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/vantrose-faults.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
build="$scratch/build"
mkdir -p "$tree"
(cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -C "$tree" -xf -
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

layer_of() { sed -n 's/^Layer: *//p' "$1" | head -n 1; }

# Runs one layer's test program; prints the names of the tests that failed.
run_layer() {
  local layer="$1" log="$scratch/$1.log"
  mkdir -p "$build/tests/tmp"
  (cd "$build/tests" && TMPDIR="$build/tests/tmp" "./$layer" >"$log" 2>&1) || true
  # Test names only (Suite.Test): not the count in "N tests, listed below".
  sed -n 's/^\[  FAILED  \] \([^ ,]*\.[^ ,]*\).*/\1/p' "$log" | sort -u
  grep -q '^\[  PASSED  \]\|^\[  FAILED  \]' "$log" || echo "(the program stopped: see its output)"
}

# Each layer must pass before its faults go in: otherwise a failing test
# says nothing about the fault.
declare -A clean
for fault in "${faults[@]}"; do
  layer="$(layer_of "$fault")"
  [ -n "$layer" ] || { echo "$fault names no layer" >&2; exit 2; }
  [ -n "${clean[$layer]:-}" ] && continue
  echo "== $layer without faults"
  cmake --build "$build" --target "$layer" -j "$(nproc)" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log"; exit 2; }
  failed="$(run_layer "$layer")"
  if [ -n "$failed" ]; then
    echo "$layer fails without any fault:"; echo "$failed"; exit 2
  fi
  clean[$layer]=1
done

missed=0
report=()
for fault in "${faults[@]}"; do
  name="$(basename "$fault" .patch)"
  layer="$(layer_of "$fault")"
  echo "== $name ($layer)"
  if ! (cd "$tree" && git apply "$fault"); then
    report+=("NOT APPLIED  $name (the code moved: renew the fault)")
    missed=$((missed + 1))
    continue
  fi
  if cmake --build "$build" --target "$layer" -j "$(nproc)" >"$scratch/build.log" 2>&1; then
    failed="$(run_layer "$layer")"
    if [ -n "$failed" ]; then
      report+=("caught       $name by $(echo "$failed" | wc -l) test(s):")
      while read -r test; do report+=("               $test"); done <<<"$failed"
    else
      report+=("LET THROUGH  $name")
      missed=$((missed + 1))
    fi
  else
    report+=("NOT BUILT    $name (see the compiler's output above)")
    tail -n 20 "$scratch/build.log"
    missed=$((missed + 1))
  fi
  (cd "$tree" && git apply -R "$fault")
done

echo
echo "== deliberate faults and the tests that catch them"
printf '%s\n' "${report[@]}"
[ "$missed" -eq 0 ]
