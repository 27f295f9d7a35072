#!/bin/sh
# The pipeline's three commands for each video, as a plain script: the
# baseline against which the program's own overhead is measured.
# usage: baseline.sh TOOLS TEMP DATA DEST RATE CODEC VIDEO...
tools=$1; temp=$2; data=$3; dest=$4; rate=$5; codec=$6
shift 6
in="$temp/zelmora_in_frames"; out="$temp/zelmora_out_frames"
"$tools/ffmpeg" -hide_banner -encoders > /dev/null 2>&1
for v in "$@"; do
  rm -rf "$in"; mkdir -p "$in"
  "$tools/ffmpeg" -i "$v" -qscale:v 1 -qmin 1 -qmax 1 -vsync 0 "$in/frame%08d.jpg" > /dev/null 2>&1 < /dev/null
  rm -rf "$out"; mkdir -p "$out"
  "$tools/realesrgan-ncnn-vulkan" -i "$in" -o "$out" -n realesr-animevideov3 -s 2 -f jpg > /dev/null 2>&1
  ext=${v##*.}
  "$tools/ffmpeg" -y -framerate "$rate" -i "$out/frame%08d.jpg" -i "$v" -map 0:v:0 -map '1:a:0?' \
    -c:a copy -c:v "$codec" -r "$rate" -pix_fmt yuv420p "$data/temp.$ext" > /dev/null 2>&1 < /dev/null
  rm -rf "$in" "$out"
  name=$(basename "$v")
  cp "$data/temp.$ext" "$dest/$name" && sync "$dest/$name" 2>/dev/null
  rm -f "$data/temp.$ext"
done
