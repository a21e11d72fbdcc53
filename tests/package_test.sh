#!/usr/bin/env bash
# The Debian package, built into a folder of its own, holds the binary in
# /usr/bin and the man page in /usr/share/man/man1, and its documentation;
# its description points to nothing Debian does not install; and built twice,
# some seconds apart, it is the same bytes, its times the changelog's.
#   package_test.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
build=$1
source=${2:-$(dirname "$0")/..}
# make test's install step brings both (and file(1) and dpkg-shlibdeps, which
# CPack calls): one missing is that step's fault, not a reason to skip.
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || { echo "FAIL: no dpkg-deb or cpack"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
package() {  # into the folder $1, as make package builds it
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$1" >/dev/null
  "$source/tools/finish-deb.sh" "$1"/quillo_*.deb
}
package "$out/first"
deb=$(ls "$out"/first/quillo_*.deb)
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$')
expected="./usr/bin/quillo
./usr/share/doc/quillo/changelog.gz
./usr/share/doc/quillo/copyright
./usr/share/man/man1/quillo.1.gz"
if [ "$(sort <<<"$files")" != "$expected" ]; then
  printf 'the package holds:\n%s\nexpected:\n%s\n' "$files" "$expected"
  exit 1
fi
description=$(dpkg-deb -f "$deb" Description)
grep -q unix2dos <<<"$description" && { echo "FAIL: the description suggests unix2dos, which Debian does not install"; exit 1; }
sleep 1.1
package "$out/second"
cmp -s "$deb" "$out"/second/quillo_*.deb || { echo "FAIL: two builds of the package differ"; exit 1; }
changelog_time=$(dpkg-parsechangelog -l "$source/packaging/changelog" -STimestamp)
newest=$(dpkg-deb --fsys-tarfile "$deb" | tar -t --full-time -v | awk '{print $4" "$5}' | sort | tail -1)
[ "$(date -u -d "$newest" +%s)" -le "$changelog_time" ] || { echo "FAIL: a file in the package is newer than the changelog: $newest"; exit 1; }
echo "package files in place, and the same bytes twice"
