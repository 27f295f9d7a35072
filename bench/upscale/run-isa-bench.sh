#!/bin/sh
# Runs bench_isa: frameloom-upscale per instruction set on frames of the
# reuse benchmark's clips (made once into bench/out/reuse-clips/).
# Usage: bench/upscale/run-isa-bench.sh [build-dir] [--before REV] [bench_isa options...]
#   --before REV builds frameloom-upscale as it was at git revision REV (once,
#   into bench/out/before-REV/) and measures its f32 under the same caps.
#   e.g. run-isa-bench.sh build --before d2ab1b8 --frames 4 --rounds 3
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$top/build}"
[ "$#" -gt 0 ] && shift
for tool in make_reuse_clips bench_isa; do
    [ -x "$build/bench/$tool" ] || { echo "build $tool first: ninja -C $build $tool" >&2; exit 2; }
done
if [ "${1:-}" = "--before" ]; then
    rev=$2
    shift 2
    before="$top/bench/out/before-$rev"
    if [ ! -x "$before/build/bin/realesrgan/frameloom-upscale" ]; then
        if [ ! -d "$before/src" ]; then
            mkdir -p "$before/src"
            git -C "$top" archive "$rev" | tar -x -C "$before/src"
        fi
        cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$before/build" --target frameloom-upscale frameloom_data >/dev/null
    fi
    set -- --baseline "$before/build/bin/realesrgan/frameloom-upscale" "$@"
fi
clips="$top/bench/out/reuse-clips"
if [ ! -f "$clips/anime.mp4" ] || [ ! -f "$clips/camera.mp4" ]; then
    "$build/bench/make_reuse_clips" "$clips" "$build/bin/realesrgan/ffmpeg" >/dev/null
fi
FRAMELOOM_BIN_DIR="$build/bin" FRAMELOOM_SOURCE_DIR="$top" exec "$build/bench/bench_isa" "$clips" "$@"
