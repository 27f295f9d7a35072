#!/bin/sh
# The tools the runner uses for each video, run in one go by a plain script:
# the baseline against which the runner's own cost is measured. Same
# decoder, upscaler (on the processor), encoder settings and stream copy.
# usage: baseline.sh TOOLS TEMP DATA DEST VIDEO...
set -e
tools=$1; temp=$2; data=$3; dest=$4
shift 4
in="$temp/in"; out="$temp/out"
"$tools/ffmpeg" -hide_banner -encoders > /dev/null 2>&1
for v in "$@"; do
  "$tools/ffprobe" -v error -print_format json -show_format -show_streams -show_chapters -i "$v" > /dev/null
  rm -rf "$in" "$out"; mkdir -p "$in" "$out"
  "$tools/ffmpeg" -nostdin -v error -i "$v" -map 0:v:0 -q:v 2 -fps_mode passthrough "$in/frame%08d.jpg"
  "$tools/frameloom-upscale" -i "$in" -o "$out" -n realesr-animevideov3 -s 2 -f jpg > /dev/null
  rate=$("$tools/ffprobe" -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$v")
  ext=${v##*.}
  "$tools/ffmpeg" -nostdin -v error -y -framerate "$rate" -i "$out/frame%08d.jpg" -c:v libx264 \
    -crf 17 -preset medium -pix_fmt yuv420p "$data/video.mp4"
  "$tools/ffmpeg" -nostdin -v error -y -i "$data/video.mp4" -i "$v" -map 0:v:0 -map '1:a?' \
    -c copy -movflags +faststart "$data/result.$ext"
  rm -rf "$in" "$out" "$data/video.mp4"
  cp "$data/result.$ext" "$dest/$(basename "$v")" && sync "$dest/$(basename "$v")"
  rm -f "$data/result.$ext"
done
