#!/bin/sh
# Installs the build into a temporary prefix and lists what came: the two
# programs, a man page for each, the desktop entry of crzconv with its icon,
# and the shared-mime-info entry that names *.crz "Cratewise catalogue".
# Usage: install_test.sh CMAKE BUILD_DIR
set -eu
cmake="$1"
build="$2"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/install-XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
actual="$(cd "$prefix" && find . -type f | sort)"
expected="./bin/crzconv
./bin/vnt
./share/applications/crzconv.desktop
./share/icons/hicolor/scalable/apps/crzconv.svg
./share/man/man1/crzconv.1
./share/man/man1/vnt.1
./share/mime/packages/cratewise.xml"
if [ "$actual" != "$expected" ]; then
  printf 'installed:\n%s\nexpected:\n%s\n' "$actual" "$expected"
  exit 1
fi
fail() { echo "$1"; exit 1; }
for program in crzconv vnt; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
  "$prefix/bin/$program" --help >/dev/null || fail "bin/$program --help fails"
  head -n 1 "$prefix/share/man/man1/$program.1" | grep -q "^\.TH $(echo "$program" | tr a-z A-Z) 1" ||
    fail "the man page of $program has no title line"
done
desktop="$prefix/share/applications/crzconv.desktop"
grep -qx 'Exec=crzconv' "$desktop" || fail "the desktop entry does not run crzconv"
grep -qx 'Icon=crzconv' "$desktop" || fail "the desktop entry does not name the installed icon"
grep -q '<glob pattern="\*\.crz"/>' "$prefix/share/mime/packages/cratewise.xml" || fail "no *.crz pattern"
grep -q '<comment>Cratewise catalogue</comment>' "$prefix/share/mime/packages/cratewise.xml" || fail "no comment"
echo "installed as expected"
