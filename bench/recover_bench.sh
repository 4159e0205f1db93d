#!/bin/sh
# vnt recover against crzconv on the same generated catalogue: wall time
# and peak resident memory of each, from /usr/bin/time -v, and their ratio.
#
#   bench/recover_bench.sh [RECORDS] [ROUNDS]     default 100000 records, 3 rounds
#
# Needs the release build (build/release). The catalogue, the recovered file
# and the converted file go to a scratch directory in $TMPDIR (else /tmp),
# removed at the end. Each round runs recover then crzconv, one after the
# other; the medians of the rounds are printed.
set -eu
records=${1:-100000}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
tools=$root/build/release/tools
crzconv=$root/build/release/app/crzconv/crzconv
work=$(mktemp -d "${TMPDIR:-/tmp}/recover_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tools/make_sample" "$work/catalogue.crz" "$records" 11 > /dev/null

# One timed run: prints "SECONDS KBYTES".
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2>&1 || true
  cat "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$work/recover"
: > "$work/crzconv"
i=0
while [ "$i" -lt "$rounds" ]; do
  rm -f "$work/recovered.crz" "$work/recovered.crz.recovered.txt" "$work/converted.crz"
  timed "$tools/vnt/vnt" recover "$work/catalogue.crz" "$work/recovered.crz" >> "$work/recover"
  HOME=$work timed "$crzconv" "$work/catalogue.crz" "$work/converted.crz" >> "$work/crzconv"
  i=$((i + 1))
done

for run in recover crzconv; do
  wall=$(cut -d' ' -f1 "$work/$run" | median)
  peak=$(cut -d' ' -f2 "$work/$run" | median)
  printf '%-8s %8s s wall (median of %s)  %8s KiB peak resident\n' "$run" "$wall" "$rounds" "$peak"
done
printf 'recover / crzconv wall time: %s\n' \
  "$(awk -v a="$(cut -d' ' -f1 "$work/recover" | median)" -v b="$(cut -d' ' -f1 "$work/crzconv" | median)" \
     'BEGIN { printf "%.2f", a / b }')"
