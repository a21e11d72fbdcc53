#!/usr/bin/env bash
# Includes run one way, down the floors: app, then browse and screens, then
# lines, then console, then platform. A file may include from its own floor
# and the floors below it, never from one above. Of console/, only the
# console glue (console.cpp) includes platform/: the rest of it is pure.
#   floors_test.sh SOURCE_DIR
set -euo pipefail
src=$1/src
fail=0
floor() {
  case $1 in
    app) echo 5 ;;
    browse | screens) echo 4 ;;
    lines) echo 3 ;;
    console) echo 2 ;;
    platform) echo 1 ;;
    *) echo 0 ;;
  esac
}
while IFS= read -r file; do
  from=${file#"$src/"}
  from_folder=${from%%/*}
  from_floor=$(floor "$from_folder")
  [ "$from_floor" != 0 ] || { echo "FAIL: $from is in no floor"; fail=1; continue; }
  while IFS= read -r included; do
    to_folder=${included%%/*}
    [ "$to_folder" != "$included" ] || continue  # a system header, or one beside it
    to_floor=$(floor "$to_folder")
    [ "$to_floor" != 0 ] || { echo "FAIL: $from includes $included, of no floor"; fail=1; continue; }
    if [ "$to_floor" -gt "$from_floor" ]; then
      echo "FAIL: $from includes $included, from a floor above its own"
      fail=1
    fi
    if [ "$from_folder" = console ] && [ "$to_folder" = platform ] && [ "$from" != console/console.cpp ]; then
      echo "FAIL: $from includes $included: of console/, only console.cpp talks to the platform"
      fail=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -name '*.cpp' -o -name '*.hpp' | sort)
[ "$fail" = 0 ] || exit 1
echo "every include runs down the floors"
