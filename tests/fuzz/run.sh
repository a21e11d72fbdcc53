#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds, side by side, each on its own
# corpus (seeded from tests/fuzz/seeds). Fails when any target finds a fault.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/artifacts"

declare -A max_len=([loader]=40000 [keys]=4096 [pipe_writer]=300 [render]=8192 [terminfo]=4096)
pids=()
for target in loader keys pipe_writer render terminfo; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" "$here/seeds/$target" >"$build/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  target=$(echo loader keys pipe_writer render terminfo | cut -d' ' -f$((i + 1)))
  if wait "${pids[$i]}"; then
    echo "fuzz $target: $(grep -E '^stat::number_of_executed_units' "$build/$target.log" | awk '{print $2}') runs in ${seconds}s, no finding"
  else
    echo "fuzz $target: FINDING (see $build/$target.log and $build/artifacts/)"
    tail -30 "$build/$target.log"
    status=1
  fi
done
exit $status
