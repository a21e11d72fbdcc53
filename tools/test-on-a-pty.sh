#!/usr/bin/env bash
# Runs `make test` (with the given make arguments) on a pseudo-terminal of its
# own, as a user would from a terminal, and fails if anything of the program
# reached that terminal: every run of the program in a test has a terminal of
# the test's own, or none. Looked for: the title banner, the start-up queries,
# the alternate screen, cursor moves and erases, the blue text colour.
#   tools/test-on-a-pty.sh [MAKE ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
command=$(printf ' %q' make test "$@")
status=0
script -qefc "$command" "$log" </dev/null || status=$?
[ "$status" = 0 ] || exit "$status"

# CMake's and make's own colours (SGR 0, 1 and 30-37) are fine; nothing else is.
ESC=$'\e'
patterns=(
  "Quillo/[0-9]"                   # the title banner
  "$ESC\\][0-9]+;\\?"              # colour queries (OSC 10, 11)
  "$ESC\\[[0-9]*n"                 # cursor position and status queries
  "$ESC\\[[>=]?[0-9]*c"            # device attributes
  "$ESC\\[\\?[0-9;]+[hl]"          # private modes: alternate screen, wrap, origin
  "$ESC\\[\\?[0-9]+\\\$p"          # mode queries
  "$ESC\\[[0-9;]*[HJKr]"           # cursor moves, erases, scroll margins
  "$ESC\\[([0-9;]*;)?4[0-7](;[0-9;]*)?m"   # any background colour, the text area's blue among them
)
found=0
for pattern in "${patterns[@]}"; do
  if hits=$(grep -aEo -- "$pattern" "$log" | sort -u | head -5 | cat -v) && [ -n "$hits" ]; then
    echo "test-on-a-pty: the program's output reached the terminal make test ran on: $hits" >&2
    found=1
  fi
done
[ "$found" = 0 ] && echo "test-on-a-pty: nothing of the program reached the terminal"
exit "$found"
