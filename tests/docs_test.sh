#!/usr/bin/env bash
# The README's opening tells the three rules a Linux user trips over (line
# ends, code page 437, no options); the man page has a man page's sections
# and man finds nothing to warn about in it.
#   docs_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "FAIL: $*"; exit 1; }

opening=$(sed -n '1,/^## /p' "$source/README.md")
grep -q 'CR LF' <<<"$opening" || fail "the README's opening does not say lines end at CR LF"
grep -qi 'not at LF' <<<"$opening" || fail "the README's opening does not say LF alone ends no line"
grep -qi 'code page 437' <<<"$opening" || fail "the README's opening does not name code page 437"
grep -qi 'no options' <<<"$opening" || fail "the README's opening does not say there are no options"

page=$source/docs/quillo.1
# Every section, in the order man-pages(7) gives them.
sections=(NAME SYNOPSIS DESCRIPTION OPTIONS KEYS "EXIT STATUS" DIAGNOSTICS ENVIRONMENT FILES LIMITS BUGS EXAMPLES
          AUTHORS COPYRIGHT "SEE ALSO")
for section in "${sections[@]}"; do
  grep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "the man page has no $section section"
done
found=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | paste -sd '|')
wanted=$(printf '%s\n' "${sections[@]}" | paste -sd '|')
[ "$found" = "$wanted" ] || fail "the man page's sections run $found, not $wanted"

command -v man >/dev/null || fail "no man, which make test's install step brings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"
echo "README opening and man page in order"
