#!/bin/sh
# make_sample's numbers: each refused text exits 2 and writes no file; the
# accepted forms write the catalogue.
#   make_sample_arguments_test.sh MAKE_SAMPLE
set -u
make_sample="$1"
dir="$(mktemp -d "${TMPDIR:-/tmp}/make-sample-args.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
failed=0
# RECORDS SEED EXPECTED-EXIT
while read -r records seed expected; do
  rm -f "$dir/s.crz"
  if [ "$seed" = "-" ]; then
    "$make_sample" "$dir/s.crz" "$records" >/dev/null 2>&1
  else
    "$make_sample" "$dir/s.crz" "$records" "$seed" >/dev/null 2>&1
  fi
  got=$?
  written=no
  [ -e "$dir/s.crz" ] && written=yes
  want_written=no
  [ "$expected" = 0 ] && want_written=yes
  if [ "$got" != "$expected" ] || [ "$written" != "$want_written" ]; then
    echo "make_sample RECORDS=$records SEED=$seed: exit $got (expected $expected), file written: $written"
    failed=1
  fi
done <<'CASES'
5 - 0
5 7 0
5 18446744073709551615 0
abc - 2
-5 - 2
12x - 2
4294967296 - 2
5 abc 2
5 -1 2
5 7x 2
5 18446744073709551616 2
CASES
exit $failed
