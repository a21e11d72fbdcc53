#!/usr/bin/env bash
# The Debian package, built into a folder of its own, holds the binary in
# /usr/bin and the man page in /usr/share/man/man1, and its documentation.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
# make test's install step brings both (and file(1) and dpkg-shlibdeps, which
# CPack calls): one missing is that step's fault, not a reason to skip.
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || { echo "FAIL: no dpkg-deb or cpack"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/quillo_*.deb)
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$')
expected="./usr/bin/quillo
./usr/share/doc/quillo/changelog.gz
./usr/share/doc/quillo/copyright
./usr/share/man/man1/quillo.1.gz"
if [ "$(sort <<<"$files")" != "$expected" ]; then
  printf 'the package holds:\n%s\nexpected:\n%s\n' "$files" "$expected"
  exit 1
fi
echo "package files in place"
