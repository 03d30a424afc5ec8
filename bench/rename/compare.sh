#!/usr/bin/env bash
# Batch rename of 10,000 files with one regular-expression rule: our plan and two-stage apply
# (Google Benchmark), beside the Perl rename tool a user might reach for instead. Prints the
# time per file of each. Usage: bench/rename/compare.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/ci}
bin=$build/bench/rename/bench_rename_batch
count=10000

if [ ! -x "$bin" ]; then
    echo "missing $bin: build first (cmake --build --preset ci)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-rename-cmp-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== corvane (plan = preview, apply = both stages on disk; per_item is the time per file)"
CORVANE_BENCH_DIR=$work "$bin" --benchmark_counters_tabular=true 2>&1

make_files() {
    rm -rf "$work/perl" && mkdir -p "$work/perl"
    (cd "$work/perl" && seq 0 $((count - 1)) | sed 's/.*/photo_&.jpg/' | xargs touch)
}

now_ns() { date +%s%N; }

report() { # label start end
    local ns=$(($3 - $2))
    awk -v l="$1" -v ns="$ns" -v n="$count" \
        'BEGIN { printf "%-44s %8.3f ms total %8.2f us per file\n", l, ns / 1e6, ns / 1e3 / n }'
}

echo
echo "== perl"
tool=""
for t in file-rename prename rename; do
    if command -v "$t" >/dev/null 2>&1 && "$t" --version 2>&1 | grep -qi perl; then
        tool=$t
        break
    fi
done
make_files
cd "$work/perl"
if [ -n "$tool" ]; then
    start=$(now_ns)
    ls | xargs "$tool" 's/^photo_(\d+)\.jpg$/img_$1_x.jpg/'
    end=$(now_ns)
    report "$tool (one pass, no two-stage)" "$start" "$end"
else
    # The same renames as a plain Perl loop, refusing to replace like the tool does.
    start=$(now_ns)
    perl -e 'opendir my $d, "." or die; for (readdir $d) { (my $n = $_) =~ s/^photo_(\d+)\.jpg$/img_$1_x.jpg/ or next; next if -e $n; rename $_, $n or warn "$_: $!\n" }'
    end=$(now_ns)
    report "perl loop (rename tool not installed)" "$start" "$end"
fi
renamed=$(ls | grep -c '^img_' || true)
echo "renamed $renamed of $count"
