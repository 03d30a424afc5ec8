#!/usr/bin/env bash
# Reads and writes the same ~1 MB state-like document with our JSON layer and with Python's
# json module (its C accelerator), and prints MB/s side by side.
#   bench/json/run.sh [build-dir]     (default: build/ci; builds json_bench there)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/ci}
cmake --build "$build" --target json_bench >/dev/null
bin="$build/bench/json/json_bench"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" --write-sample "$tmp/state.json"
"$bin" --benchmark_format=json --benchmark_min_time=0.5 >"$tmp/ours.json" 2>/dev/null

python3 - "$tmp/state.json" "$tmp/ours.json" <<'PY'
import json, sys, time

text = open(sys.argv[1], encoding="utf-8").read()
size = len(text.encode("utf-8"))

def rate(fn):
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < 1.0:
        fn()
        n += 1
    return size * n / (time.perf_counter() - start) / 1e6

obj = json.loads(text)
py = {
    "read": rate(lambda: json.loads(text)),
    "write": rate(lambda: json.dumps(obj, separators=(",", ":"), ensure_ascii=False)),
}
ours = {b["name"]: b["bytes_per_second"] / 1e6 for b in json.load(open(sys.argv[2]))["benchmarks"]}

print(f"document: {size / 1e6:.2f} MB")
print(f"{'work':<28}{'ours MB/s':>12}{'python3 json MB/s':>20}")
print(f"{'read (text to document)':<28}{ours['parse_dom']:>12.0f}{py['read']:>20.0f}")
print(f"{'read typed records':<28}{ours['read_typed']:>12.0f}{'':>20}")
print(f"{'write (document to text)':<28}{ours['write_dom']:>12.0f}{py['write']:>20.0f}")
print(f"{'write typed records':<28}{ours['write_typed']:>12.0f}{'':>20}")
PY
