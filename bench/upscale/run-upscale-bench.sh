#!/bin/sh
# Runs bench_upscale on frames cut from photographs: scikit-image's sample
# pictures, taken from Debian's python3-skimage package (downloaded once into
# bench/out/, not installed).
# Usage: bench/upscale/run-upscale-bench.sh [build-dir] [bench_upscale options...]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$top/build}"
[ "$#" -gt 0 ] && shift
out="$top/bench/out/skimage"
data="$out/usr/lib/python3/dist-packages/skimage/data"
if [ ! -d "$data" ]; then
    mkdir -p "$out"
    (cd "$out" && apt-get download python3-skimage >/dev/null 2>&1 && dpkg-deb -x python3-skimage_*.deb .) \
        || echo "bench: no sample photographs; the frames will be generated" >&2
fi
[ -d "$data" ] && set -- --pictures "$data" "$@"
FRAMELOOM_BIN_DIR="$build/bin" exec "$build/bench/bench_upscale" "$@"
