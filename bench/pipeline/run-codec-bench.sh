#!/bin/sh
# Runs bench_pipeline --codecs with scikit-image's sample photographs for the
# natural clip, taken from Debian's python3-skimage package (downloaded once
# into bench/out/, not installed; the same copy run-upscale-bench.sh uses).
# Usage: bench/pipeline/run-codec-bench.sh [build-dir] [--codecs options...]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$top/build}"
[ "$#" -gt 0 ] && shift
out="$top/bench/out/skimage"
data="$out/usr/lib/python3/dist-packages/skimage/data"
if [ ! -d "$data" ]; then
    mkdir -p "$out"
    (cd "$out" && apt-get download python3-skimage >/dev/null 2>&1 && dpkg-deb -x python3-skimage_*.deb .) \
        || echo "bench: no sample photographs; only the drawn clip is measured" >&2
fi
FRAMELOOM_BIN_DIR="$build/bin" exec "$build/bench/bench_pipeline" --codecs --pictures "$data" "$@"
