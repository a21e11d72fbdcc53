#!/usr/bin/env bash
# `make install` into a staging folder (DESTDIR), as its script does it: the
# binary and the man page land under the prefix, the binary stripped and
# hardened as Debian builds are (PIE, relro, bind-now, fortified calls, no
# .comment); the binary runs and the page is quillo(1); then `make uninstall`
# with the same PREFIX and DESTDIR removes exactly that install, whatever was
# installed elsewhere in between, and leaves the staging folder empty.
#   install_test.sh SOURCE_DIR BUILD_DIR HARDENED
# HARDENED 0: a build without fortify and stack protection (the sanitizers').
set -euo pipefail
source=$1 build=$2 hardened=${3:-1}
stage=$(mktemp -d) other_stage=$(mktemp -d)
trap 'rm -rf "$stage" "$other_stage"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$stage "$source/tools/install.sh" "$build" /usr/local >/dev/null
bin=$stage/usr/local/bin/quillo page=$stage/usr/local/share/man/man1/quillo.1.gz
[ -x "$bin" ] || fail "not installed: /usr/local/bin/quillo"
[ -f "$page" ] || fail "not installed: /usr/local/share/man/man1/quillo.1.gz"
[ "$(find "$stage" -type f | wc -l)" = 2 ] || fail "installed more than the binary and the man page: $(find "$stage" -type f)"

sections=$(readelf -S -W "$bin")
grep -q ' \.symtab ' <<<"$sections" && fail "the binary is not stripped"
grep -q ' \.debug_' <<<"$sections" && fail "the binary keeps debug information"
grep -q ' \.comment ' <<<"$sections" && fail "the binary keeps its .comment section"
# Read whole first: grep -q closing a pipe early would fail it under pipefail.
header=$(readelf -h "$bin") segments=$(readelf -l -W "$bin") dynamic=$(readelf -d -W "$bin")
symbols=$(readelf --dyn-syms -W "$bin")
grep -q 'Type: *DYN' <<<"$header" || fail "not a position-independent executable"
grep -q GNU_RELRO <<<"$segments" || fail "no RELRO segment"
grep -q BIND_NOW <<<"$dynamic" || fail "no BIND_NOW"
if [ "$hardened" = 1 ]; then
  grep -q __read_chk <<<"$symbols" || fail "calls no fortified function"
  grep -q __stack_chk_fail <<<"$symbols" || fail "no stack protection"
fi

# Without a terminal: its own session, so that it cannot open the terminal
# this test was started from (and draw on it).
setsid -w "$bin" </dev/null >/dev/null 2>&1 || fail "the installed binary ended with $? without a terminal"
first_line=$(gzip -dc "$page" | sed -n 1p)
[[ $first_line == ".TH QUILLO 1"* ]] || fail "the installed man page is not quillo(1)"

# Installs in between, each with a manifest of its own: the same prefix into
# another stage, another prefix into this stage.
DESTDIR=$other_stage "$source/tools/install.sh" "$build" /usr/local >/dev/null
DESTDIR=$stage "$source/tools/install.sh" "$build" /opt/quillo >/dev/null
"$source/tools/uninstall.sh" "$build" /usr/local "$stage" >/dev/null
left=$(cd "$stage" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./opt/quillo/bin/quillo ./opt/quillo/share/man/man1/quillo.1.gz " ] || fail "uninstall of /usr/local left: $left"
"$source/tools/uninstall.sh" "$build" /opt/quillo "$stage" >/dev/null
[ -z "$(ls -A "$stage")" ] || fail "uninstall left: $(find "$stage" -mindepth 1)"
"$source/tools/uninstall.sh" "$build" /usr/local "$other_stage" >/dev/null
[ -z "$(ls -A "$other_stage")" ] || fail "uninstall of the other stage left: $(find "$other_stage" -mindepth 1)"

# A real prefix (no DESTDIR): the folders the install made go with it where
# they are left empty, and no folder that was there before.
prefix=$(mktemp -d)
mkdir -p "$prefix/share/doc"
"$source/tools/install.sh" "$build" "$prefix" >/dev/null
"$source/tools/uninstall.sh" "$build" "$prefix" "" >/dev/null
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
rm -rf "$prefix"
[ "$left" = "./share ./share/doc " ] || fail "uninstall from a real prefix left: $left"
echo "installed, checked and removed"
