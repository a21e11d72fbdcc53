#!/usr/bin/env bash
# Generates the benchmark files (once), then runs the loader benchmark and
# Quillo beside less. Results: a table on the terminal, JSON under BUILD/bench/.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-7}
dir="$build/bench-files"
mkdir -p "$dir" "$build/bench"

make_file() {  # name, line count, line end, times the block of lines is repeated
  [ -s "$dir/$1" ] && return 0
  python3 - "$dir/$1" "$2" "$3" "$4" <<'PY'
import os, random, sys
path, count, end, repeat = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode().decode("unicode_escape").encode(), int(sys.argv[4])
rng = random.Random(1)
words = [w.encode() for w in "the of and to in is that it for was on are as with his they at be this from have or by one had not but what all were when we there can an your which their said if do will each about how up out them then she many some so these would other into has more her two like him see time could no make than first been its who now people my made over did down only way find use may water long little very after words called just where most know".split()]
lines = []
for i in range(count):
    text = b"%05d" % (i + 1)
    while len(text) < 80:
        text += b" " + rng.choice(words)
    lines.append(text[:80] + end)
block = b"".join(lines)
with open(path + ".part", "wb") as f:
    for _ in range(repeat):
        f.write(block)
os.replace(path + ".part", path)
PY
}

make_file small100.txt 100 '\r\n' 1
make_file lines16k.txt 16000 '\r\n' 1
make_file crlf100m.txt 10000 '\r\n' 125
make_file nocr100m.txt 10000 '\n' 123
make_file nocr1g.txt 100000 '\n' 131

# Warm the page cache: every figure is of a file read from memory, as the
# ratios against cat and a plain read assume.
cat "$dir"/*.txt >/dev/null
echo "== loader"
QUILLO_BENCH_DIR="$dir" "$build/bench/loader_bench" --benchmark_min_time=0.2 \
  --benchmark_out="$build/bench/loader.json" --benchmark_out_format=json
"$build/bench/loader_bench" --memory "$dir/lines16k.txt"
bench/ratios.py "$build/bench/loader.json"

echo "== quillo beside less (medians of $runs runs, 80x25, TERM=xterm-256color)"
"$build/bench/pager_bench" "$build/bench/pager.json" "$runs" \
  "$dir/small100.txt" "$dir/lines16k.txt" "$dir/crlf100m.txt" "$dir/nocr1g.txt"
echo "JSON: $build/bench/loader.json $build/bench/pager.json"
