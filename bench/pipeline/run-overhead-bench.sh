#!/bin/bash
# The whole run against the upscaler's own time, and where the difference
# goes.
#
# A clip of 640x360 at 25 fps (a test picture under moving noise, so that no
# region repeats and reuse plays no part) goes through
# `frameloom --batch --upscale-on cpu --action copies`; then frameloom-upscale
# alone enlarges the same frames in one go, as JPEG files of the kind the
# runner writes. Each tool the run starts is wrapped so that its own time is
# counted: the processor time the run spends beyond the upscaler is split
# into the decoder, the encoder, probing (ffprobe, and ffmpeg listing its
# encoders), joining and the program itself.
# With --rounds N the two alternate (whole run first in odd rounds) and the
# medians are printed.
#
# Usage: bench/pipeline/run-overhead-bench.sh [build-dir] [--seconds S] [--rounds N]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$(cd "$1" && pwd); shift; fi
seconds=30
rounds=1
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: $0 [build-dir] [--seconds S] [--rounds N]" >&2; exit 64 ;;
    esac
done
bin="$build/bin"
tools="$bin/realesrgan"
for needed in "$bin/frameloom" "$tools/frameloom-upscale" "$tools/ffmpeg" "$tools/ffprobe"; do
    [ -x "$needed" ] || { echo "bench: $needed is missing (build first)" >&2; exit 1; }
done
ffmpeg=$(readlink -f "$tools/ffmpeg")
ffprobe=$(readlink -f "$tools/ffprobe")
upscaler=$(readlink -f "$tools/frameloom-upscale")

work=$(mktemp -d /tmp/frameloom-overhead-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
log="$work/tools.log"

# The program beside wrapped tools; its settings, work and lock folders in
# the bench's own folder.
mkdir -p "$work/bin/realesrgan" "$work/home" "$work/frames" "$work/enlarged"
cp "$bin/frameloom" "$work/bin/"
[ -d "$bin/Languages" ] && cp -r "$bin/Languages" "$work/bin/"
ln -s "$(readlink -f "$tools/models")" "$work/bin/realesrgan/models"
cp "$tools"/*.int8 "$work/bin/realesrgan/" 2>/dev/null || true
wrap() { # name, real program, how to name what a call does
    cat > "$work/bin/realesrgan/$1" <<EOF
#!/bin/bash
$3
TIMEFORMAT="\$role \$EPOCHREALTIME %R %U %S"
{ time "$2" "\$@" 2>&3; } 3>&2 2>>"$log"
EOF
    chmod +x "$work/bin/realesrgan/$1"
}
wrap ffmpeg "$ffmpeg" 'case " $* " in
    *" rawvideo "*) role=decoder ;;
    *" -encoders "*) role=probing ;;
    *segments.ffconcat*) role=joining ;;
    *) role=encoder ;;
esac'
wrap ffprobe "$ffprobe" 'role=probing'
wrap frameloom-upscale "$upscaler" 'role=upscaler'

clip="$work/clip.mp4"
"$ffmpeg" -v error -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$seconds" \
    -vf "noise=alls=20:allf=t+u" -c:v libx264 -crf 18 -pix_fmt yuv420p "$clip"
frames=$("$ffprobe" -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
# The runner's frames: RGB from the decoder, JPEG without chroma subsampling.
"$ffmpeg" -v error -i "$clip" -q:v 1 -pix_fmt yuvj444p "$work/frames/frame%08d.jpg"

whole() {
    rm -f "$work/clip (2).mp4"
    : > "$log"
    local started=$EPOCHREALTIME
    TIMEFORMAT="%R %U %S"
    { time env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share" \
        "$work/bin/frameloom" --batch --upscale-on cpu --action copies "$clip" \
        > "$work/run.out" 2>&1; } 2>> "$work/whole.times"
    [ -s "$work/clip (2).mp4" ] || { echo "bench: the run made no result:" >&2; cat "$work/run.out" >&2; exit 1; }
    local ended=$EPOCHREALTIME
    awk '{ wall[$1] += $3; cpu[$1] += $4 + $5; n[$1]++ }
         END { for (r in cpu) printf "%s %d %.1f %.1f\n", r, n[r], wall[r], cpu[r] }' \
        "$log" >> "$work/parts.txt"
    # How long the run waits for its first enlarged frame and how long it
    # goes on after the last: the parts of the run nothing overlaps.
    awk -v s="$started" -v e="$ended" '$1 == "upscaler" {
            if (first == "" || $2 < first) first = $2
            if ($2 + $3 > last) last = $2 + $3
        }
        END { printf "%.1f %.1f\n", first - s, e - last }' "$log" >> "$work/edges.txt"
}
alone() {
    rm -rf "$work/enlarged" && mkdir "$work/enlarged"
    TIMEFORMAT="%R %U %S"
    { time "$upscaler" -i "$work/frames" -o "$work/enlarged" -n realesr-animevideov3 -s 2 \
        -f jpg > /dev/null 2>&1; } 2>> "$work/alone.times"
}

echo "overhead: $frames frames of 640x360 x2, $rounds round(s), $(nproc) processors"
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then whole; alone; else alone; whole; fi
    echo "  round $round: whole run $(tail -n 1 "$work/whole.times" | cut -d' ' -f1) s," \
        "upscaler alone $(tail -n 1 "$work/alone.times" | cut -d' ' -f1) s (wall clock)"
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wholeWall=$(cut -d' ' -f1 "$work/whole.times" | median)
wholeCpu=$(awk '{ print $2 + $3 }' "$work/whole.times" | median)
aloneWall=$(cut -d' ' -f1 "$work/alone.times" | median)
aloneCpu=$(awk '{ print $2 + $3 }' "$work/alone.times" | median)
awk -v ww="$wholeWall" -v wc="$wholeCpu" -v aw="$aloneWall" -v ac="$aloneCpu" -v f="$frames" 'BEGIN {
    printf "whole run:      %7.1f s wall clock, %7.1f s processor time, %.3f s a frame\n", ww, wc, ww / f
    printf "upscaler alone: %7.1f s wall clock, %7.1f s processor time, %.3f s a frame\n", aw, ac, aw / f
    printf "whole run against the upscaler alone: %.3f (wall clock), %.3f (processor time)\n", ww / aw, wc / ac
}'
awk '{ print $1 }' "$work/edges.txt" | median | awk '{ printf "before the upscaler first starts: %.1f s\n", $1 }'
awk '{ print $2 }' "$work/edges.txt" | median | awk '{ printf "after it last ends:               %.1f s\n", $1 }'
echo "the whole run's processor time (medians over the rounds):"
counted=0
for part in upscaler encoder decoder probing joining; do
    cpu=$(awk -v p="$part" '$1 == p { print $4 }' "$work/parts.txt" | median)
    [ -n "$cpu" ] || continue
    runs=$(awk -v p="$part" '$1 == p { print $2 }' "$work/parts.txt" | median)
    awk -v p="$part" -v n="$runs" -v c="$cpu" -v t="$wholeCpu" \
        'BEGIN { printf "  %-10s %8.1f s  %5.1f %%  (%d runs)\n", p, c, 100 * c / t, n }'
    counted=$(awk -v a="$counted" -v b="$cpu" 'BEGIN { print a + b }')
done
awk -v t="$wholeCpu" -v s="$counted" 'BEGIN {
    printf "  %-10s %8.1f s  %5.1f %%  (frameloom itself: frames written, checks)\n", "the rest", t - s, 100 * (t - s) / t }'
