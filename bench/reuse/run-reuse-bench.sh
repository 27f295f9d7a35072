#!/bin/sh
# Makes the test clips (once, into bench/out/reuse-clips/) and runs
# bench_reuse on them: frameloom-upscale with and without reuse.
# Usage: bench/reuse/run-reuse-bench.sh [build-dir] [bench_reuse options...]
#   e.g. --chunk 50 --camera-frames 50 --precision bf16 --no-tool
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$top/build}"
[ "$#" -gt 0 ] && shift
for tool in make_reuse_clips bench_reuse; do
    [ -x "$build/bench/$tool" ] || { echo "build $tool first: ninja -C $build $tool" >&2; exit 2; }
done
clips="$top/bench/out/reuse-clips"
if [ ! -f "$clips/anime.mp4" ] || [ ! -f "$clips/camera.mp4" ]; then
    "$build/bench/make_reuse_clips" "$clips" "$build/bin/realesrgan/ffmpeg" >/dev/null
fi
FRAMELOOM_BIN_DIR="$build/bin" exec "$build/bench/bench_reuse" "$clips" "$@"
