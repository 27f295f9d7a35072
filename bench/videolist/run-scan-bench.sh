#!/bin/sh
# Folder scan against find(1) on the same generated tree, and the list's
# start-to-first-paint with 0 and 100,000 rows. Usage:
#   bench/videolist/run-scan-bench.sh [build-dir]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$top/build}"
bench="$build/bench/bench_scan"
[ -x "$bench" ] || { echo "build bench_scan first: ninja -C $build bench_scan" >&2; exit 2; }
tree="${TMPDIR:-/tmp}/frameloom-scan-tree"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

if [ ! -f "$tree/.complete" ]; then
    rm -rf "$tree"
    python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
# 100,000 entries: 5,000 folders (nested four deep), 20,000 videos in mixed
# letter case, 75,000 other files.
exts = [".mp4", ".MP4", ".avi", ".AVI", ".Mp4"]
others = [".txt", ".jpg", ".mkv", ".srt", ".nfo"]
folders = []
for i in range(5000):
    depth = i % 4
    parent = root if depth == 0 or not folders else folders[(i * 7) % len(folders)]
    path = os.path.join(parent, "dir%05d" % i)
    folders.append(path)
for f in folders:
    os.makedirs(f, exist_ok=True)
for i in range(95000):
    folder = folders[i % len(folders)]
    ext = exts[i % 5] if i < 20000 else others[i % 5]
    open(os.path.join(folder, "file%06d%s" % (i, ext)), "w").close()
open(os.path.join(root, ".complete"), "w").close()
PY
fi

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

runs=5
: > /tmp/scan_find.txt
: > /tmp/scan_ours.txt
i=0
while [ $i -lt $runs ]; do
    t0=$(now_ms)
    n_find=$(find "$tree" -type f \( -iname '*.mp4' -o -iname '*.avi' \) | wc -l)
    t1=$(now_ms)
    echo $((t1 - t0)) >> /tmp/scan_find.txt
    t0=$(now_ms)
    n_ours=$("$bench" scan "$tree" | awk '{print $2}')
    t1=$(now_ms)
    echo $((t1 - t0)) >> /tmp/scan_ours.txt
    i=$((i + 1))
done
f=$(median < /tmp/scan_find.txt)
o=$(median < /tmp/scan_ours.txt)
echo "videos found: find $n_find, Frameloom $n_ours"
echo "scan median ms (whole process): find $f, Frameloom $o, ratio $(awk "BEGIN {printf \"%.2f\", $o / $f}")"

for rows in 0 100000; do
    : > /tmp/paint.txt
    i=0
    while [ $i -lt $runs ]; do
        "$bench" paint $rows | awk '{print $4}' >> /tmp/paint.txt
        i=$((i + 1))
    done
    echo "first paint median ms with $rows rows: $(median < /tmp/paint.txt)"
done
