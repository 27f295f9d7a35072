#!/bin/bash
# One video in N parts, each on one processor, against one run on the same N
# processors: the elapsed time and the total processor time of each, and
# what making it in parts adds (each part after the first decodes the video
# up to its own frames; the join).
#
# A clip (a test picture under moving noise, so that nothing is reused) goes
# through `frameloom --batch --upscale-on cpu` once on processors 0..N-1,
# then as `--part K/N` tasks at the same time, task K on processor K-1 alone
# (taskset), the last to finish joining the video. ffmpeg is wrapped so the
# joins' own time is counted. Run it on a quiet machine with at least N
# processors; with --rounds R the two alternate (one run first in odd rounds)
# and every round is printed, then the medians. The clip lasts 12 seconds a
# part unless --seconds says otherwise: 300 frames, a whole chunk, a part, so
# that the parts come out about equal (a part is a run of whole chunks, and a
# short clip cannot be cut evenly).
#
# Usage: bench/parts/run-parts-bench.sh [build-dir] [--parts N] [--seconds S]
#                                       [--size WxH] [--rounds R]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$(cd "$1" && pwd); shift; fi
parts=2
seconds=
size=320x240
rounds=1
while [ $# -gt 0 ]; do
    case "$1" in
    --parts) parts=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: $0 [build-dir] [--parts N] [--seconds S] [--size WxH] [--rounds R]" >&2; exit 64 ;;
    esac
done
[ -n "$seconds" ] || seconds=$((12 * parts))
bin="$build/bin"
tools="$bin/realesrgan"
for needed in "$bin/frameloom" "$tools/frameloom-upscale" "$tools/ffmpeg" "$tools/ffprobe"; do
    [ -x "$needed" ] || { echo "bench: $needed is missing (build first)" >&2; exit 1; }
done
if [ "$(nproc)" -lt "$parts" ]; then
    echo "bench: $parts parts need $parts processors; this machine has $(nproc)" >&2
    exit 1
fi
ffmpeg=$(readlink -f "$tools/ffmpeg")

work=$(mktemp -d /tmp/frameloom-parts-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
log="$work/joins.log"

# The program with its tools beside it, ffmpeg wrapped to time the joins;
# its settings, work, lock and temporary folders in the bench's own folder.
mkdir -p "$work/bin/realesrgan" "$work/home/run" "$work/tmp"
chmod 700 "$work/home/run"
cp "$bin/frameloom" "$work/bin/"
for each in "$tools"/*; do
    [ "$(basename "$each")" = ffmpeg ] || ln -s "$(readlink -f "$each")" "$work/bin/realesrgan/"
done
cat > "$work/bin/realesrgan/ffmpeg" <<EOF
#!/bin/bash
case " \$* " in
*segments.ffconcat*) TIMEFORMAT="join %R %U %S"
    { time "$ffmpeg" "\$@" 2>&3; } 3>&2 2>>"$log" ;;
*) exec "$ffmpeg" "\$@" ;;
esac
EOF
chmod +x "$work/bin/realesrgan/ffmpeg"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" TMPDIR="$work/tmp"

clip="$work/clip.mp4"
"$ffmpeg" -v error -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
    -vf "noise=alls=20:allf=t+u" -c:v libx264 -crf 18 -pix_fmt yuv420p "$clip"
frames=$("$tools/ffprobe" -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
echo "clip: $size, $frames frames; $parts parts of one processor each against one run on $parts"

digest() { "$ffmpeg" -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | md5sum | cut -c1-12; }
join_seconds() { awk '{ r += $2; c += $3 + $4 } END { printf "%.2f %.2f", r, c }' "$log"; }

# Prints "elapsed processor-seconds join-elapsed join-processor".
one_run() {
    rm -rf "$work/one" && mkdir -p "$work/one/out"
    : > "$log"
    local took
    took=$( { TIMEFORMAT="%R %U %S"; time taskset -c "0-$((parts - 1))" "$work/bin/frameloom" \
        --batch --upscale-on cpu --work-folder "$work/one/work" --destination "$work/one/out" \
        "$clip" > "$work/one/lines" 2>&1; } 2>&1 )
    echo "$took $(join_seconds)" | awk '{ printf "%s %.2f %s %s\n", $1, $2 + $3, $4, $5 }'
}

in_parts() {
    rm -rf "$work/parts" && mkdir -p "$work/parts/out"
    : > "$log"
    local started=$EPOCHREALTIME k
    for k in $(seq "$parts"); do
        ( TIMEFORMAT="%R %U %S"
          { time taskset -c "$((k - 1))" "$work/bin/frameloom" --batch --upscale-on cpu \
              --work-folder "$work/parts/work" --destination "$work/parts/out" \
              --part "$k/$parts" "$clip" > "$work/parts/lines-$k" 2>&1; } 2> "$work/parts/time-$k" ) &
    done
    wait
    local ended=$EPOCHREALTIME
    cat "$work/parts"/time-* | awk -v s="$started" -v e="$ended" -v j="$(join_seconds)" \
        'BEGIN { split(j, jj, " ") } { cpu += $2 + $3 } END { printf "%.2f %.2f %s %s\n", e - s, cpu, jj[1], jj[2] }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

printf '%-6s %-8s %9s %9s %9s %9s\n' round how elapsed cpu join join-cpu
: > "$work/rounds"
for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
        a=$(one_run); b=$(in_parts)
    else
        b=$(in_parts); a=$(one_run)
    fi
    # shellcheck disable=SC2086 # the figures, one word each
    printf '%-6s %-8s %9s %9s %9s %9s\n' "$round" one $a
    # shellcheck disable=SC2086
    printf '%-6s %-8s %9s %9s %9s %9s\n' "$round" parts $b
    echo "$a $b" >> "$work/rounds"
    [ "$(digest "$work/one/out/clip.mp4")" = "$(digest "$work/parts/out/clip.mp4")" ] && same=yes || same=no
    # x264's pictures depend on how many threads it runs: one processor a
    # part against N for the one run may well make other frames.
    echo "       same frames as the one run: $same"
done
col() { awk -v c="$1" '{ print $c }' "$work/rounds" | median; }
one_wall=$(col 1); one_cpu=$(col 2); one_join=$(col 3)
parts_wall=$(col 5); parts_cpu=$(col 6); parts_join=$(col 7)
echo
echo "medians over $rounds round(s):"
awk -v ow="$one_wall" -v oc="$one_cpu" -v oj="$one_join" -v pw="$parts_wall" -v pc="$parts_cpu" \
    -v pj="$parts_join" -v n="$parts" 'BEGIN {
    printf "  elapsed:        one run %.1f s, %d parts %.1f s: %.2f of the one run (ideal %.2f)\n", ow, n, pw, pw / ow, 1 / n
    printf "  processor time: one run %.1f s, %d parts %.1f s: %.2f times the one run\n", oc, n, pc, pc / oc
    printf "  in parts adds:  %.1f processor-seconds per part (%.1f %% of the one run each)\n", (pc - oc) / n, 100 * (pc - oc) / n / oc
    printf "  the join:       %.2f s in the one run, %.2f s joining the parts\n", oj, pj
}'
